/*
 * Carries rtnetlink requests to the kernel over one blocking socket and turns the answers into
 * results. A single request runs from Exchange through Send and SendBytes to ReadAnswer; a batch
 * is joined into one write and ReadAcks counts its acks. Both paths take their data from Receive,
 * which refills one shared buffer. The port id learned in Open and a sequence number that grows
 * with each request decide which messages belong to the current answer. AnswerEndErrno reduces the
 * closing message to 0 or an errno.
 */
#include "arp/netlink/netlink_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/retry_on_eintr.h"

namespace wardlyn::netlink {
namespace {

// The kernel sizes the skbs of a dump after the largest buffer we read with,
// up to 32 KiB; twice that leaves room and never truncates.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// Room in the socket for the acks of a burst of requests.
constexpr int kSocketReceiveBuffer = 1024 * 1024;

// Context "RTM_NEWNEIGH" with call "sendto" gives the text "RTM_NEWNEIGH: sendto". The call is
// empty when the kernel itself refused the request, or when the context already names the call.
Error ErrorFrom(int errnum, std::string_view context, std::string_view call) {
    std::string text(context);
    if (!call.empty()) {
        text += ": ";
        text += call;
    }
    return Error::FromErrno(errnum, std::move(text));
}

// The request outgrew its buffer before any system call was made, so there is no errno to report
// and the code is 0.
Error TooLarge(std::string_view context) {
    return Error{ErrorKind::InvalidArgument, 0,
                 std::string(context) + ": request does not fit the buffer"};
}

void SetOption(int fd, int level, int name, int value) {
    // Best effort: a smaller buffer or a full ack only cost a little.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

void RaiseReceiveBuffer(int fd) {
    // SO_RCVBUFFORCE passes rmem_max with CAP_NET_ADMIN; SO_RCVBUF does not.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketReceiveBuffer,
                     sizeof kSocketReceiveBuffer) != 0) {
        SetOption(fd, SOL_SOCKET, SO_RCVBUF, kSocketReceiveBuffer);
    }
}

// How one message of an answer moves the read along.
enum class Step { Skip, Deliver, Finished, Failed };

// errnum has a meaning only together with Step::Failed.
struct Classified {
    Step step = Step::Skip;
    int errnum = 0;
};

// Takes only NLMSG_DONE and NLMSG_ERROR messages: AnswerEndErrno reads any type other than
// NLMSG_DONE as an nlmsgerr.
Classified ClassifyEnd(Bytes message) {
    const int errnum = AnswerEndErrno(message);
    return errnum == 0 ? Classified{Step::Finished, 0} : Classified{Step::Failed, errnum};
}

Classified Classify(const nlmsghdr& header, Bytes message, std::uint32_t portId,
                    std::uint32_t sequence) {
    // Leftovers of an earlier request that was given up are not ours.
    if (header.nlmsg_pid != portId || header.nlmsg_seq != sequence) {
        return {};
    }
    // The type counts only after port id and sequence have matched, so a late NLMSG_DONE of an
    // abandoned dump cannot end the current answer.
    switch (header.nlmsg_type) {
        case NLMSG_NOOP:
            return {};
        case NLMSG_DONE:
        case NLMSG_ERROR:
            return ClassifyEnd(message);
        default:
            return {Step::Deliver, 0};
    }
}

// An error code on the wire is a negated errno. Anything else (a positive
// code, or INT_MIN, which has no positive counterpart) is a protocol error.
int ErrnoOfCode(int code) {
    if (code >= 0 || code == INT_MIN) {
        return EPROTO;
    }
    // A code of -17 leaves here as 17, EEXIST.
    return -code;
}

}  // namespace

int AnswerEndErrno(Bytes message) {
    const auto header = ReadAs<nlmsghdr>(message);
    if (!header) {
        return EBADMSG;
    }
    const Bytes payload = After(message, Align(sizeof(nlmsghdr)));
    if (header->nlmsg_type == NLMSG_DONE) {
        // NLMSG_DONE carries the dump's final error code; old kernels send none.
        const auto code = ReadAs<int>(payload);
        // A missing, zero or positive code counts as a completed dump; only negative values go on
        // to ErrnoOfCode.
        if (code && *code < 0) {
            return ErrnoOfCode(*code);
        }
        return 0;
    }
    const auto error = ReadAs<nlmsgerr>(payload);
    if (!error) {
        return EBADMSG;
    }
    // An NLMSG_ERROR with code 0 is the ack. Zero has to be sorted out first, since ErrnoOfCode
    // would turn it into EPROTO.
    return error->error == 0 ? 0 : ErrnoOfCode(error->error);
}

Result<NetlinkSocket> NetlinkSocket::Open() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.Valid()) {
        return Fail(ErrorFrom(errno, "socket(AF_NETLINK)", {}));
    }
    RaiseReceiveBuffer(fd.Get());
    // Failed requests are acked without a copy of the request.
    SetOption(fd.Get(), SOL_NETLINK, NETLINK_CAP_ACK, 1);

    // nl_pid stays 0, which asks the kernel to pick a unique port id. One process can hold several
    // netlink sockets, so the process id would not be enough.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return Fail(ErrorFrom(errno, "bind(AF_NETLINK)", {}));
    }
    // Reads back the port id picked during bind. Classify and ReadAcks compare it with nlmsg_pid,
    // so with a wrong id they would skip every answer and wait on.
    socklen_t length = sizeof local;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return Fail(ErrorFrom(errno, "getsockname(AF_NETLINK)", {}));
    }
    return NetlinkSocket(std::move(fd), local.nl_pid);
}

// The buffer starts uninitialised; Receive exposes only as many bytes as recvmsg reported.
NetlinkSocket::NetlinkSocket(UniqueFd fd, std::uint32_t portId)
    : m_fd(std::move(fd)),
      m_portId(portId),
      m_buffer(std::make_unique_for_overwrite<std::byte[]>(kReceiveBufferSize)) {}

Result<void> NetlinkSocket::Request(NetlinkRequest& request, std::string_view context,
                                    const MessageHandler& onMessage) {
    // NLM_F_ACK makes the kernel close even a successful change with an NLMSG_ERROR message.
    // Without it ReadAnswer would wait for an end that never comes.
    return Exchange(request, NLM_F_ACK, context, onMessage);
}

Result<void> NetlinkSocket::Dump(NetlinkRequest& request, std::string_view context,
                                 const MessageHandler& onMessage) {
    // No ack is asked for: NLMSG_DONE closes a dump, however many receives its entries take.
    return Exchange(request, NLM_F_DUMP, context, onMessage);
}

// One oversized request stops the whole batch before anything is sent. tolerated must not be null,
// because ReadAcks calls it without a check.
Result<void> NetlinkSocket::RequestMany(std::span<NetlinkRequest> requests,
                                        std::string_view context, bool (*tolerated)(int errnum)) {
    if (requests.empty()) {
        return {};
    }
    // With m_sequence at 7 and three requests, first is 8 and the batch uses 8 to 10.
    const std::uint32_t first = m_sequence + 1;
    std::vector<std::byte> bytes;
    for (NetlinkRequest& request : requests) {
        if (request.Overflowed()) {
            return Fail(TooLarge(context));
        }
        // Flags and sequence must be in the message before its bytes are copied, or the write
        // would go out without them.
        request.AddFlags(NLM_F_ACK);
        request.SetSequence(++m_sequence);
        bytes.insert(bytes.end(), request.Bytes().begin(), request.Bytes().end());
    }
    if (const auto sent = SendBytes(bytes, context); !sent) {
        return sent;
    }
    return ReadAcks(first, m_sequence, context, tolerated);
}

Result<void> NetlinkSocket::Exchange(NetlinkRequest& request, std::uint16_t flags,
                                     std::string_view context, const MessageHandler& onMessage) {
    request.AddFlags(flags);
    const auto sequence = Send(request, context);
    if (!sequence) {
        return Fail(sequence.error());
    }
    return ReadAnswer(*sequence, context, onMessage);
}

Result<std::uint32_t> NetlinkSocket::Send(NetlinkRequest& request, std::string_view context) {
    if (request.Overflowed()) {
        return Fail(TooLarge(context));
    }
    // The number is used up even when sending fails, so no later request shares it.
    const std::uint32_t sequence = ++m_sequence;
    request.SetSequence(sequence);
    if (const auto sent = SendBytes(request.Bytes(), context); !sent) {
        return Fail(sent.error());
    }
    return sequence;
}

Result<void> NetlinkSocket::SendBytes(std::span<const std::byte> bytes, std::string_view context) {
    // Port id 0 as the destination addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = RetryOnEintr([&] {
        return ::sendto(m_fd.Get(), bytes.data(), bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    });
    if (sent < 0) {
        return Fail(ErrorFrom(errno, context, "sendto"));
    }
    return {};
}

Result<void> NetlinkSocket::ReadAnswer(std::uint32_t sequence, std::string_view context,
                                       const MessageHandler& onMessage) {
    std::optional<Classified> end;
    while (!end) {
        const auto batch = Receive(context);
        if (!batch) {
            return Fail(batch.error());
        }
        const bool whole = ForEachMessage(*batch, [&](Bytes message) {
            if (end) {
                return;
            }
            const auto header = ReadAs<nlmsghdr>(message);
            const Classified classified = Classify(*header, message, m_portId, sequence);
            // The message points into m_buffer, so a handler must copy what it wants to keep and
            // must not start another request on this socket.
            if (classified.step == Step::Deliver && onMessage) {
                onMessage(message);
            } else if (classified.step == Step::Finished || classified.step == Step::Failed) {
                end = classified;
            }
        });
        // A malformed batch matters only while the end is outstanding; once the closing message
        // was seen, it decides the result.
        if (!whole && !end) {
            return Fail(ErrorFrom(EBADMSG, context, "recvmsg"));
        }
    }
    if (end->step == Step::Failed) {
        return Fail(ErrorFrom(end->errnum, context, {}));
    }
    return {};
}

Result<void> NetlinkSocket::ReadAcks(std::uint32_t first, std::uint32_t last,
                                     std::string_view context, bool (*tolerated)(int errnum)) {
    // For 8 to 10 this is 3. The loop ends by this count and not at the last number, so each
    // request's outcome is looked at.
    std::size_t pending = last - first + 1;
    int failure = 0;
    while (pending > 0) {
        const auto batch = Receive(context);
        if (!batch) {
            return Fail(batch.error());
        }
        ForEachMessage(*batch, [&](Bytes message) {
            const auto header = ReadAs<nlmsghdr>(message);
            if (header->nlmsg_pid != m_portId || header->nlmsg_seq < first ||
                header->nlmsg_seq > last || header->nlmsg_type != NLMSG_ERROR) {
                return;
            }
            --pending;
            const Classified ack = ClassifyEnd(message);
            // Only the first failure that is not tolerated is kept. Reading goes on after it, so
            // the remaining acks do not stay queued in front of the next answer.
            if (ack.step == Step::Failed && failure == 0 && !tolerated(ack.errnum)) {
                failure = ack.errnum;
            }
        });
    }
    if (failure != 0) {
        return Fail(ErrorFrom(failure, context, {}));
    }
    return {};
}

// Blocks until a datagram from the kernel arrives. The returned view lies in m_buffer and holds
// only until the next call.
Result<Bytes> NetlinkSocket::Receive(std::string_view context) {
    while (true) {
        // Set up anew on each turn, because recvmsg overwrites the name length and the flags in
        // the header.
        sockaddr_nl sender{};
        iovec vector{m_buffer.get(), kReceiveBufferSize};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        const ssize_t received = RetryOnEintr([&] { return ::recvmsg(m_fd.Get(), &header, 0); });
        if (received < 0) {
            return Fail(ErrorFrom(errno, context, "recvmsg"));
        }
        // The part of a datagram that did not fit is gone, so parsing the rest would silently lose
        // messages.
        if ((header.msg_flags & MSG_TRUNC) != 0) {
            return Fail(ErrorFrom(EMSGSIZE, context, "recvmsg"));
        }
        // Only the kernel (port 0) answers requests; ignore anyone else.
        if (sender.nl_pid != 0) {
            continue;
        }
        return Bytes(m_buffer.get(), static_cast<std::size_t>(received));
    }
}

}  // namespace wardlyn::netlink

#pragma once

// A NETLINK_ROUTE socket that sends one request at a time and reads its
// answer: an ack, a lookup's reply, or a dump of many messages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_request.h"
#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::netlink {

// Receives one whole message of an answer, its netlink header included.
using MessageHandler = std::function<void(Bytes message)>;

// The errno that ends an answer with an NLMSG_DONE or NLMSG_ERROR message:
// 0 for success (an ack, or a dump done without error), else the error.
int AnswerEndErrno(Bytes message);

class NetlinkSocket {
public:
    // The socket belongs to the network namespace of the calling thread.
    static Result<NetlinkSocket> Open();

    // Sends request with NLM_F_ACK and reads until the kernel's ack. Data
    // messages before the ack (a route lookup's answer) go to onMessage. A
    // negative ack becomes an error with context, e.g. "RTM_NEWNEIGH".
    Result<void> Request(NetlinkRequest& request, std::string_view context,
                         const MessageHandler& onMessage = {});

    // Sends requests in one write, each with NLM_F_ACK, and reads all their
    // acks: one round trip for a batch instead of one per request. Errors that
    // tolerated(errnum) accepts do not count; otherwise the first failure is
    // returned, after every ack is read.
    Result<void> RequestMany(std::span<NetlinkRequest> requests, std::string_view context,
                             bool (*tolerated)(int errnum));

    // Sends request as a dump and hands each entry of the answer to onMessage.
    Result<void> Dump(NetlinkRequest& request, std::string_view context,
                      const MessageHandler& onMessage);

private:
    NetlinkSocket(UniqueFd fd, std::uint32_t portId);

    Result<void> Exchange(NetlinkRequest& request, std::uint16_t flags, std::string_view context,
                          const MessageHandler& onMessage);
    Result<std::uint32_t> Send(NetlinkRequest& request, std::string_view context);
    Result<void> SendBytes(std::span<const std::byte> bytes, std::string_view context);
    Result<void> ReadAcks(std::uint32_t first, std::uint32_t last, std::string_view context,
                          bool (*tolerated)(int errnum));
    Result<void> ReadAnswer(std::uint32_t sequence, std::string_view context,
                            const MessageHandler& onMessage);
    Result<Bytes> Receive(std::string_view context);

    UniqueFd m_fd;
    std::uint32_t m_portId = 0;
    std::uint32_t m_sequence = 0;
    // One receive buffer per socket, reused for every batch of a dump.
    std::unique_ptr<std::byte[]> m_buffer;
};

}  // namespace wardlyn::netlink

#include "arp/netlink/owner_probe_socket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "arp/netlink/addresses.h"
#include "arp/netlink/bpf_opcodes.h"
#include "arp/netlink/netlink_socket.h"
#include "arp/netlink/routes.h"
#include "platform/posix/retry_on_eintr.h"

namespace wardlyn::netlink {

using namespace bpf;
namespace {

using Clock = EchoTokens::Clock;

// Only replies to requests still waiting pass the filter, so this holds
// many more than ever come at once.
constexpr int kReceiveBuffer = 32 * 1024;
// Bytes kept of each frame: Ethernet, the longest IPv4 header, our echo.
constexpr std::uint32_t kSnapLength = 128;
// A bound on the reads of one Drain, for a stream that never ends.
constexpr int kMostReadsPerDrain = 256;

std::uint32_t Big32(const MacAddress& mac, std::size_t from, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = (value << 8) | mac[i];
    return value;
}

Result<EchoToken> RandomToken() {
    std::array<std::uint8_t, 4 + kEchoTokenSize> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return FailErrno(errno, "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    EchoToken token;
    token.id = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    token.sequence = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
    std::copy_n(bytes.begin() + 4, kEchoTokenSize, token.payload.begin());
    return token;
}

// The address the requests come from: the route's source when the route to
// the gateway leaves by ifIndex, else the interface's first address.
Result<std::uint32_t> OwnAddress(std::uint32_t ifIndex, std::uint32_t gateway) {
    auto netlink = NetlinkSocket::Open();
    if (!netlink) return Fail(netlink.error());
    if (const auto route = LookupRoute(*netlink, gateway);
        route && route->ifIndex == ifIndex && route->preferredSource) {
        return *route->preferredSource;
    }
    const auto addresses = DumpAddresses(*netlink);
    if (!addresses) return Fail(addresses.error());
    const auto first = FirstAddressOf(*addresses, ifIndex);
    if (!first) return Fail(ErrorKind::NoRoute, "owner probe: the interface has no IPv4 address");
    return *first;
}

// The kernel's receive time on the realtime clock, moved to the steady clock.
Clock::time_point SteadyTimeOf(const timespec& received) {
    timespec realNow{};
    ::clock_gettime(CLOCK_REALTIME, &realNow);
    const auto steadyNow = Clock::now();
    const auto ago = std::chrono::seconds(realNow.tv_sec - received.tv_sec) +
                     std::chrono::nanoseconds(realNow.tv_nsec - received.tv_nsec);
    if (ago.count() < 0) return steadyNow;
    return steadyNow - std::chrono::duration_cast<Clock::duration>(ago);
}

// Puts program in place of the socket's filter, at once for what comes next.
Result<void> Attach(int fd, const std::vector<sock_filter>& program) {
    const sock_fprog filter{static_cast<unsigned short>(program.size()),
                            const_cast<sock_filter*>(program.data())};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) {
        return FailErrno(errno, "SO_ATTACH_FILTER");
    }
    return {};
}

}  // namespace

std::vector<sock_filter> EchoReplyFilter(std::uint32_t gateway, const MacAddress& pinnedMac,
                                         std::span<const EchoToken> waiting) {
    constexpr std::uint32_t kIp = kEthernetHeaderSize;

    const std::size_t tokens = std::min(waiting.size(), EchoTokens::kOutstanding);
    const std::size_t checks = 14;  // the instructions before the tokens' comparisons
    const std::size_t drop = checks + tokens;
    const std::size_t keep = drop + 1;
    std::vector<sock_filter> program;
    program.reserve(keep + 1);
    // A comparison that goes on when equal and drops otherwise.
    const auto onlyIf = [&](std::uint32_t value) {
        program.push_back(
            {kJumpEqual, 0, static_cast<std::uint8_t>(drop - program.size() - 1), value});
    };
    program.push_back({kLoadWord, 0, 0, 6});  // Ethernet source, bytes 0-3
    onlyIf(Big32(pinnedMac, 0, 4));
    program.push_back({kLoadHalf, 0, 0, 10});  // Ethernet source, bytes 4-5
    onlyIf(Big32(pinnedMac, 4, 2));
    program.push_back({kLoadWord, 0, 0, kIp + 12});  // IPv4 source
    onlyIf(ntohl(gateway));
    program.push_back({kLoadByte, 0, 0, kIp + 9});  // protocol
    onlyIf(1);                                      // ICMP
    program.push_back({kLoadHalf, 0, 0, kIp + 6});  // flags and fragment offset
    program.push_back({kJumpAnyBit, static_cast<std::uint8_t>(drop - program.size() - 1), 0,
                       0x3fff});                               // a fragment: drop
    program.push_back({kLoadHeaderLength, 0, 0, kIp});         // X = the IPv4 header's length
    program.push_back({kLoadByteAfterHeader, 0, 0, kIp});      // ICMP type
    onlyIf(0);                                                 // echo reply
    program.push_back({kLoadWordAfterHeader, 0, 0, kIp + 4});  // identifier and sequence
    for (std::size_t i = 0; i < tokens; ++i) {
        const std::uint32_t idAndSequence =
            (std::uint32_t{waiting[i].id} << 16) | waiting[i].sequence;
        program.push_back(
            {kJumpEqual, static_cast<std::uint8_t>(keep - program.size() - 1), 0, idAndSequence});
    }
    program.push_back({kReturn, 0, 0, 0});
    program.push_back({kReturn, 0, 0, kSnapLength});
    return program;
}

Result<void> OwnerProbeSocket::Open(std::uint32_t ifIndex, std::uint32_t gatewayAddress,
                                    const MacAddress& pinnedMac, std::uint32_t ownIp) {
    m_fd = UniqueFd();
    m_tokens.Clear();
    // Protocol 0 receives nothing until the bind, and the filter is there
    // before it: no frame of another interface, nothing unfiltered, queues.
    UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return FailErrno(errno, "socket(AF_PACKET) for the owner probe");
    if (auto attached = Attach(fd.Get(), EchoReplyFilter(gatewayAddress, pinnedMac, {}));
        !attached) {
        return attached;
    }
    const int on = 1;
    (void)::setsockopt(fd.Get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = static_cast<int>(ifIndex);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        return FailErrno(errno, "bind(AF_PACKET) for the owner probe");
    }
    socklen_t length = sizeof link;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&link), &length) != 0) {
        return FailErrno(errno, "getsockname(AF_PACKET)");
    }
    if (link.sll_hatype != ARPHRD_ETHER || link.sll_halen != m_ownMac.size()) {
        return Fail(ErrorKind::InvalidArgument, "owner probe: not an Ethernet interface");
    }
    std::copy_n(link.sll_addr, m_ownMac.size(), m_ownMac.begin());
    m_fd = std::move(fd);
    m_ifIndex = ifIndex;
    m_gateway = gatewayAddress;
    m_pinnedMac = pinnedMac;
    m_ownIp = ownIp;
    return {};
}

Result<void> OwnerProbeSocket::RefreshFilter() {
    return Attach(m_fd.Get(), EchoReplyFilter(m_gateway, m_pinnedMac, m_tokens.Kept()));
}

Result<void> OwnerProbeSocket::Send(std::uint32_t ifIndex, std::uint32_t gatewayAddress,
                                    const MacAddress& pinnedMac) {
    const auto ownIp = OwnAddress(ifIndex, gatewayAddress);
    if (!ownIp) return Fail(ownIp.error());
    if (!m_fd.Valid() || ifIndex != m_ifIndex || gatewayAddress != m_gateway ||
        pinnedMac != m_pinnedMac || *ownIp != m_ownIp) {
        if (auto opened = Open(ifIndex, gatewayAddress, pinnedMac, *ownIp); !opened) {
            return opened;
        }
    }
    const auto token = RandomToken();
    if (!token) return Fail(token.error());
    // The filter knows the token before the request leaves, so the reply
    // cannot come back before it passes.
    m_tokens.Add(*token, Clock::now());
    if (auto refreshed = RefreshFilter(); !refreshed) return refreshed;
    const EchoFrame frame = BuildEchoRequest({.sourceMac = m_ownMac,
                                              .destinationMac = pinnedMac,
                                              .sourceIp = m_ownIp,
                                              .destinationIp = gatewayAddress},
                                             *token);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = static_cast<int>(ifIndex);
    to.sll_halen = static_cast<unsigned char>(pinnedMac.size());
    std::copy(pinnedMac.begin(), pinnedMac.end(), to.sll_addr);
    const ssize_t sent = RetryOnEintr([&] {
        return ::sendto(m_fd.Get(), frame.data(), frame.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    if (sent < 0) return FailErrno(errno, "sendto(AF_PACKET) for the owner probe");
    return {};
}

bool OwnerProbeSocket::Counts(const EchoReply& reply, Clock::time_point now) {
    // Not from the pinned MAC and the gateway's address to us: someone
    // else's echo, whatever it carries.
    if (reply.ends.sourceMac != m_pinnedMac || reply.ends.sourceIp != m_gateway ||
        reply.ends.destinationMac != m_ownMac || reply.ends.destinationIp != m_ownIp) {
        return false;
    }
    return m_tokens.Answer(reply.token, now);
}

Result<OwnerAnswers> OwnerProbeSocket::Drain() {
    OwnerAnswers answers;
    if (!m_fd.Valid()) return answers;
    std::array<std::uint8_t, kSnapLength> buffer{};
    alignas(cmsghdr) std::array<std::byte, CMSG_SPACE(sizeof(timespec))> control{};
    for (int reads = 0; reads < kMostReadsPerDrain; ++reads) {
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t received =
            RetryOnEintr([&] { return ::recvmsg(m_fd.Get(), &message, MSG_DONTWAIT); });
        if (received < 0) break;  // nothing more queued
        const auto reply =
            ParseEchoReply(std::span(buffer).first(static_cast<std::size_t>(received)));
        const auto now = Clock::now();
        if (!reply || !Counts(*reply, now)) continue;
        ++answers.replies;
        answers.lastReply = now;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                answers.lastReply = SteadyTimeOf(stamp);
            }
        }
    }
    // The answered tokens leave the filter; should that fail, the old one
    // lets their late duplicates through to be refused here, no worse.
    if (answers.replies > 0) (void)RefreshFilter();
    return answers;
}

}  // namespace wardlyn::netlink

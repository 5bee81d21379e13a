#include "arp/netlink/arp_socket.h"
#include "arp/netlink/bpf_opcodes.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/retry_on_eintr.h"

namespace wardlyn::netlink {

using namespace bpf;
namespace {

constexpr std::uint16_t kArpProtocol = ETH_P_ARP;

// Reads errno, so it must be called right after the failed call, before anything else can
// overwrite it.
Error SocketError(const char* call) {
    return Error::FromErrno(errno, call);
}

// Serves both bind, where protocol and interface choose what is received, and sendto, where they
// choose the EtherType and the way out. The protocol field is in network order.
sockaddr_ll LinkAddress(std::uint32_t ifIndex) {
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(kArpProtocol);
    address.sll_ifindex = static_cast<int>(ifIndex);
    return address;
}

sock_filter Statement(std::uint16_t code, std::uint32_t k) {
    return sock_filter{code, 0, 0, k};
}

// The two jump distances count the instructions to skip after this one, so 0 means go on with the
// next.
sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return sock_filter{code, ifTrue, ifFalse, k};
}

// Keeps ARP replies sent from askedIp; on a SOCK_DGRAM socket the program
// sees the packet from the ARP header on. The parser checks everything again,
// so a kernel that refuses the filter only costs some wake-ups.
void AttachReplyFilter(int fd, std::uint32_t askedIp) {
    std::array<sock_filter, 6> program{
        Statement(kLoadHalf, 6),                 // operation
        Jump(kJumpEqual, ARPOP_REPLY, 0, 3),     // not a reply: drop
        Statement(kLoadWord, 14),                // sender IPv4 address
        Jump(kJumpEqual, ntohl(askedIp), 0, 1),  // someone else: drop
        Statement(kReturn, 0xffffffff),          // keep the whole packet
        Statement(kReturn, 0),                   // drop
    };
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    (void)::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

}  // namespace

Result<ArpSocket> ArpSocket::Open(std::uint32_t ifIndex, std::uint32_t askedIp) {
    // Protocol 0 receives nothing until the bind below names ARP and the
    // interface, so no packet of another interface gets queued meanwhile.
    UniqueFd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return Fail(SocketError("socket(AF_PACKET)"));
    }
    // Attached before bind, so no unfiltered packet can be queued first.
    AttachReplyFilter(fd.Get(), askedIp);
    sockaddr_ll address = LinkAddress(ifIndex);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail(SocketError("bind(AF_PACKET)"));
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Fail(SocketError("getsockname(AF_PACKET)"));
    }
    MacAddress ownMac{};
    // Loopback also has a six-byte address, so the length alone would not prove Ethernet.
    if (address.sll_hatype != ARPHRD_ETHER || address.sll_halen != ownMac.size()) {
        return Fail(Error{ErrorKind::NoRoute, 0, "SendARP: the interface has no Ethernet address"});
    }
    std::copy_n(address.sll_addr, ownMac.size(), ownMac.begin());
    return ArpSocket(std::move(fd), ifIndex, ownMac);
}

ArpSocket::ArpSocket(UniqueFd fd, std::uint32_t ifIndex, const MacAddress& ownMac)
    : m_fd(std::move(fd)), m_ifIndex(ifIndex), m_ownMac(ownMac) {}

Result<void> ArpSocket::Broadcast(std::span<const std::uint8_t> packet) {
    MacAddress everyone{};
    everyone.fill(0xff);
    return SendTo(packet, everyone);
}

Result<void> ArpSocket::SendTo(std::span<const std::uint8_t> packet, const MacAddress& mac) {
    sockaddr_ll target = LinkAddress(m_ifIndex);
    target.sll_halen = static_cast<unsigned char>(mac.size());
    std::copy(mac.begin(), mac.end(), target.sll_addr);
    const ssize_t sent = RetryOnEintr([&] {
        return ::sendto(m_fd.Get(), packet.data(), packet.size(), 0,
                        reinterpret_cast<const sockaddr*>(&target), sizeof target);
    });
    if (sent < 0) {
        return Fail(SocketError("sendto"));
    }
    return {};
}

Result<std::optional<ReceivedPacket>> ArpSocket::Receive(std::chrono::milliseconds timeout) {
    pollfd waiting{m_fd.Get(), POLLIN, 0};
    // poll takes a negative timeout as a wait without end, so callers must pass zero or more.
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    // A signal only shortens the wait; the caller keeps its own deadline.
    if (ready < 0 && errno != EINTR) {
        return Fail(SocketError("poll"));
    }
    if (ready <= 0) {
        return std::optional<ReceivedPacket>{};
    }
    sockaddr_ll sender{};
    socklen_t length = sizeof sender;
    // A readiness report can be stale, and MSG_DONTWAIT keeps such a case from blocking past the
    // timeout.
    const ssize_t received = ::recvfrom(m_fd.Get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &length);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
        return std::optional<ReceivedPacket>{};
    }
    if (received < 0) {
        return Fail(SocketError("recvfrom"));
    }
    // The span points into this object's own buffer, so it must not outlive the socket.
    return ReceivedPacket{std::span{m_buffer}.first(static_cast<std::size_t>(received)),
                          static_cast<std::uint32_t>(sender.sll_ifindex)};
}

}  // namespace wardlyn::netlink

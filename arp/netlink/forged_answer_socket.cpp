#include "arp/netlink/forged_answer_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "arp/netlink/addresses.h"
#include "arp/netlink/bpf_opcodes.h"
#include "arp/netlink/netlink_socket.h"
#include "platform/posix/retry_on_eintr.h"

namespace wardlyn::netlink {

using namespace bpf;
namespace {

// Offsets in the ARP packet (RFC 826) for Ethernet and IPv4.
constexpr std::size_t kOperation = 6;
constexpr std::size_t kSenderMac = 8;
constexpr std::size_t kSenderIp = 14;
constexpr std::size_t kTargetMac = 18;
constexpr std::size_t kTargetIp = 24;
constexpr std::size_t kArpSize = 28;
constexpr std::uint16_t kArpReply = 2;

// Room for a sample of the attackers' packets between two reads; the rest
// is dropped by the kernel and only counted.
constexpr int kReceiveBuffer = 64 * 1024;

std::uint32_t ReadBigEndian(const MacAddress& mac, std::size_t from, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = (value << 8) | mac[i];
    return value;
}

// Keeps packets whose sender address is the gateway's and whose sender MAC
// is not the pinned one, requests (gratuitous ARP) and replies alike.
Result<void> AttachClaimFilter(int fd, std::uint32_t address, const MacAddress& mac) {
    std::array<sock_filter, 8> program{{
        {kLoadWord, 0, 0, kSenderIp},                           // 0: sender IPv4 address
        {kJumpEqual, 0, 5, ntohl(address)},                     // 1: someone else: drop
        {kLoadWord, 0, 0, kSenderMac},                          // 2: sender MAC, bytes 0-3
        {kJumpEqual, 0, 2, ReadBigEndian(mac, 0, 4)},           // 3: differs: keep
        {kLoadHalf, 0, 0, kSenderMac + 4},                      // 4: sender MAC, bytes 4-5
        {kJumpEqual, 1, 0, ReadBigEndian(mac, 4, 2)},           // 5: the pinned MAC: drop
        {kReturn, 0, 0, static_cast<std::uint32_t>(kArpSize)},  // 6: keep the ARP part
        {kReturn, 0, 0, 0},                                     // 7: drop
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) {
        return FailErrno(errno, "SO_ATTACH_FILTER");
    }
    return {};
}

Result<void> AttachPinReplyFilter(int fd, std::uint32_t address, const MacAddress& pinnedMac,
                                  const MacAddress& ownMac,
                                  std::span<const std::uint32_t> ownAddresses) {
    const auto program = PinReplyFilter(address, pinnedMac, ownMac, ownAddresses);
    const sock_fprog filter{static_cast<unsigned short>(program.size()),
                            const_cast<sock_filter*>(program.data())};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) {
        return FailErrno(errno, "SO_ATTACH_FILTER");
    }
    return {};
}

// This host's IPv4 addresses on ifIndex, as the kernel has them now.
Result<std::vector<std::uint32_t>> OwnAddresses(std::uint32_t ifIndex) {
    auto netlink = NetlinkSocket::Open();
    if (!netlink) return Fail(netlink.error());
    const auto table = DumpAddresses(*netlink);
    if (!table) return Fail(table.error());
    std::vector<std::uint32_t> own;
    for (const MIB_IPADDRROW& row : *table) {
        if (row.dwIndex == ifIndex && own.size() < kOwnAddresses) own.push_back(row.dwAddr);
    }
    return own;
}

// The MAC of the interface a packet socket is bound to.
Result<MacAddress> BoundMac(int fd) {
    sockaddr_ll link{};
    socklen_t length = sizeof link;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&link), &length) != 0) {
        return FailErrno(errno, "getsockname(AF_PACKET)");
    }
    MacAddress mac{};
    if (link.sll_halen != mac.size()) {
        return Fail(ErrorKind::InvalidArgument, "forged-answer watch: not an Ethernet interface");
    }
    std::copy_n(link.sll_addr, mac.size(), mac.begin());
    return mac;
}

// A packet socket on one interface with filter attached before it sees
// anything: protocol 0 receives nothing until the bind.
template <class Attach>
Result<UniqueFd> OpenFiltered(int type, std::uint16_t protocol, std::uint32_t ifIndex,
                              Attach attach) {
    UniqueFd fd(::socket(AF_PACKET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return FailErrno(errno, "socket(AF_PACKET) for attacks");
    if (auto attached = attach(fd.Get()); !attached) return Fail(attached.error());
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(protocol);
    link.sll_ifindex = static_cast<int>(ifIndex);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        return FailErrno(errno, "bind(AF_PACKET) for attacks");
    }
    return fd;
}

// The number of packets the socket's filter kept since the last call, those
// the full buffer dropped included (reading the statistics resets them).
std::uint64_t KeptSinceLastCall(int fd) {
    tpacket_stats stats{};
    socklen_t length = sizeof stats;
    if (::getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) != 0) return 0;
    return stats.tp_packets;
}

bool IsEthernetIpv4Arp(std::span<const std::uint8_t> packet) {
    // Too short for Ethernet and IPv4 addresses.
    if (packet.size() < kArpSize) return false;
    // Not Ethernet (1) or IEEE 802 (6), which Linux takes on Ethernet just
    // the same, over IPv4 (0x0800) with 6- and 4-byte addresses.
    return packet[0] == 0 && (packet[1] == 1 || packet[1] == 6) && packet[2] == 0x08 &&
           packet[3] == 0x00 && packet[4] == 6 && packet[5] == 4;
}

bool SameMac(std::span<const std::uint8_t> packet, std::size_t at, const MacAddress& mac) {
    return std::equal(mac.begin(), mac.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

bool IsReplyFromPin(std::span<const std::uint8_t> packet, std::uint32_t address,
                    const MacAddress& pinnedMac, const MacAddress& ownMac,
                    std::span<const std::uint32_t> ownAddresses) {
    if (!IsEthernetIpv4Arp(packet)) return false;
    // A request, gratuitous or not: anyone may ask.
    if (packet[kOperation] != 0 || packet[kOperation + 1] != kArpReply) return false;
    // Not the gateway's address, or not from the pinned MAC.
    if (std::memcmp(packet.data() + kSenderIp, &address, sizeof address) != 0) return false;
    if (!SameMac(packet, kSenderMac, pinnedMac)) return false;
    // Not to this host: not an answer to our probe.
    if (!SameMac(packet, kTargetMac, ownMac)) return false;
    std::uint32_t target = 0;
    std::memcpy(&target, packet.data() + kTargetIp, sizeof target);
    const auto compared = ownAddresses.first(std::min(ownAddresses.size(), kOwnAddresses));
    return std::find(compared.begin(), compared.end(), target) != compared.end();
}

std::vector<sock_filter> PinReplyFilter(std::uint32_t address, const MacAddress& pinnedMac,
                                        const MacAddress& ownMac,
                                        std::span<const std::uint32_t> ownAddresses) {
    const std::size_t compared = std::min(ownAddresses.size(), kOwnAddresses);
    constexpr std::size_t kChecks = 18;  // the instructions before the addresses' comparisons
    const std::size_t drop = kChecks + compared;
    const std::size_t keep = drop + 1;
    std::vector<sock_filter> program;
    program.reserve(keep + 1);
    const auto onlyIf = [&](std::uint32_t value) {
        program.push_back(
            {kJumpEqual, 0, static_cast<std::uint8_t>(drop - program.size() - 1), value});
    };
    program.push_back({kLoadHalf, 0, 0, 0});  // hardware type: Ethernet or IEEE 802
    program.push_back({kJumpEqual, 1, 0, 1});
    onlyIf(6);
    program.push_back({kLoadWord, 0, 0, 2});  // IPv4, 6-byte and 4-byte addresses
    onlyIf(0x08000604);
    program.push_back({kLoadHalf, 0, 0, kOperation});
    onlyIf(kArpReply);
    program.push_back({kLoadWord, 0, 0, kSenderIp});
    onlyIf(ntohl(address));
    program.push_back({kLoadWord, 0, 0, kSenderMac});
    onlyIf(ReadBigEndian(pinnedMac, 0, 4));
    program.push_back({kLoadHalf, 0, 0, kSenderMac + 4});
    onlyIf(ReadBigEndian(pinnedMac, 4, 2));
    program.push_back({kLoadWord, 0, 0, kTargetMac});
    onlyIf(ReadBigEndian(ownMac, 0, 4));
    program.push_back({kLoadHalf, 0, 0, kTargetMac + 4});
    onlyIf(ReadBigEndian(ownMac, 4, 2));
    program.push_back({kLoadWord, 0, 0, kTargetIp});
    for (std::size_t i = 0; i < compared; ++i) {
        program.push_back({kJumpEqual, static_cast<std::uint8_t>(keep - program.size() - 1), 0,
                           ntohl(ownAddresses[i])});
    }
    program.push_back({kReturn, 0, 0, 0});
    program.push_back({kReturn, 0, 0, 1});  // a byte: only their number is wanted
    return program;
}

std::optional<MacAddress> ForgedClaim(std::span<const std::uint8_t> packet, std::uint32_t address,
                                      const MacAddress& mac) {
    if (!IsEthernetIpv4Arp(packet)) return std::nullopt;
    // Someone else's address.
    if (std::memcmp(packet.data() + kSenderIp, &address, sizeof address) != 0) return std::nullopt;
    MacAddress sender{};
    std::copy_n(packet.begin() + kSenderMac, sender.size(), sender.begin());
    // The pinned MAC itself: the gateway speaking.
    if (sender == mac) return std::nullopt;
    return sender;
}

Result<void> ForgedAnswerSocket::Arm(std::uint32_t ifIndex, std::uint32_t address,
                                     const MacAddress& mac) {
    Disarm();
    auto claims = OpenFiltered(SOCK_DGRAM, ETH_P_ARP, ifIndex,
                               [&](int fd) { return AttachClaimFilter(fd, address, mac); });
    if (!claims) return Fail(claims.error());
    const auto ownMac = BoundMac(claims->Get());
    if (!ownMac) return Fail(ownMac.error());
    const auto ownAddresses = OwnAddresses(ifIndex);
    if (!ownAddresses) return Fail(ownAddresses.error());
    auto replies = OpenFiltered(SOCK_DGRAM, ETH_P_ARP, ifIndex, [&](int fd) {
        // Only packets that come in: the PC's own requests are no answer.
        const int on = 1;
        (void)::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
        return AttachPinReplyFilter(fd, address, mac, *ownMac, *ownAddresses);
    });
    if (!replies) return Fail(replies.error());
    m_fd = std::move(*claims);
    m_pinReplies = std::move(*replies);
    m_address = address;
    m_mac = mac;
    return {};
}

Result<ForgedAnswers> ForgedAnswerSocket::Drain() {
    ForgedAnswers seen;
    if (!m_fd.Valid()) return seen;
    std::array<std::uint8_t, 64> buffer{};
    for (;;) {
        const ssize_t received = RetryOnEintr(
            [&] { return ::recv(m_fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT); });
        if (received < 0) break;  // nothing more queued
        const auto sender = ForgedClaim(std::span(buffer).first(static_cast<std::size_t>(received)),
                                        m_address, m_mac);
        if (!sender) continue;
        auto known = std::find_if(seen.byMac.begin(), seen.byMac.end(),
                                  [&](const auto& entry) { return entry.first == *sender; });
        if (known == seen.byMac.end()) {
            seen.byMac.emplace_back(*sender, 1);
        } else {
            ++known->second;
        }
    }
    seen.total = KeptSinceLastCall(m_fd.Get());
    while (RetryOnEintr(
               [&] { return ::recv(m_pinReplies.Get(), buffer.data(), 1, MSG_DONTWAIT); }) >= 0) {
    }
    seen.repliesFromPin = KeptSinceLastCall(m_pinReplies.Get());
    return seen;
}

}  // namespace wardlyn::netlink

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

#include "platform/posix/retry_on_eintr.h"

namespace wardlyn::netlink {
namespace {

// Offsets in the ARP packet (RFC 826) for Ethernet and IPv4.
constexpr std::size_t kSenderMac = 8;
constexpr std::size_t kSenderIp = 14;
constexpr std::size_t kArpSize = 28;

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
    constexpr auto kLoadWord = static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS);
    constexpr auto kLoadHalf = static_cast<std::uint16_t>(BPF_LD | BPF_H | BPF_ABS);
    constexpr auto kJumpEqual = static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K);
    constexpr auto kReturn = static_cast<std::uint16_t>(BPF_RET | BPF_K);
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

// Keeps frames of any protocol whose Ethernet source is the pinned MAC, one
// byte each: only their number is wanted.
Result<void> AttachSourceFilter(int fd, const MacAddress& mac) {
    constexpr auto kLoadWord = static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS);
    constexpr auto kLoadHalf = static_cast<std::uint16_t>(BPF_LD | BPF_H | BPF_ABS);
    constexpr auto kJumpEqual = static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K);
    constexpr auto kReturn = static_cast<std::uint16_t>(BPF_RET | BPF_K);
    constexpr std::uint32_t kSourceMac = 6;  // in the Ethernet header
    std::array<sock_filter, 6> program{{
        {kLoadWord, 0, 0, kSourceMac},                 // 0: source MAC, bytes 0-3
        {kJumpEqual, 0, 3, ReadBigEndian(mac, 0, 4)},  // 1: another sender: drop
        {kLoadHalf, 0, 0, kSourceMac + 4},             // 2: source MAC, bytes 4-5
        {kJumpEqual, 0, 1, ReadBigEndian(mac, 4, 2)},  // 3: another sender: drop
        {kReturn, 0, 0, 1},                            // 4: keep a byte
        {kReturn, 0, 0, 0},                            // 5: drop
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) {
        return FailErrno(errno, "SO_ATTACH_FILTER");
    }
    return {};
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

}  // namespace

std::optional<MacAddress> ForgedClaim(std::span<const std::uint8_t> packet, std::uint32_t address,
                                      const MacAddress& mac) {
    // Too short for Ethernet and IPv4 addresses.
    if (packet.size() < kArpSize) return std::nullopt;
    // Not Ethernet (1) or IEEE 802 (6), which Linux takes on Ethernet just
    // the same, over IPv4 (0x0800) with 6- and 4-byte addresses.
    if (packet[0] != 0 || (packet[1] != 1 && packet[1] != 6) || packet[2] != 0x08 ||
        packet[3] != 0x00 || packet[4] != 6 || packet[5] != 4) {
        return std::nullopt;
    }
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
    auto frames = OpenFiltered(SOCK_RAW, ETH_P_ALL, ifIndex, [&](int fd) {
        // Only frames that come in: without this, the kernel would copy every
        // frame the PC sends for the socket's filter to drop.
        const int on = 1;
        (void)::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
        return AttachSourceFilter(fd, mac);
    });
    if (!frames) return Fail(frames.error());
    m_fd = std::move(*claims);
    m_pinFrames = std::move(*frames);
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
               [&] { return ::recv(m_pinFrames.Get(), buffer.data(), 1, MSG_DONTWAIT); }) >= 0) {
    }
    seen.framesFromPin = KeptSinceLastCall(m_pinFrames.Get());
    return seen;
}

}  // namespace wardlyn::netlink

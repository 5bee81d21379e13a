#pragma once

// ICMP echo requests (RFC 792) in IPv4 (RFC 791) in Ethernet, built and read
// as whole frames: the owner probe writes the Ethernet header itself, so the
// frame goes to the MAC it names and nothing of the kernel's (a neighbour
// entry, a route) chooses where it goes. Addresses are in network order, as
// dwAddr. Pure: no sockets here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "arp/ip_types.h"

namespace wardlyn::netlink {

inline constexpr std::size_t kEthernetHeaderSize = 14;
inline constexpr std::size_t kIpv4HeaderSize = 20;  // without options
inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kEchoTokenSize = 16;
// The shortest Ethernet frame without its checksum: the request is padded to it.
inline constexpr std::size_t kEchoFrameSize = 60;

using EchoFrame = std::array<std::uint8_t, kEchoFrameSize>;
using EchoPayload = std::array<std::uint8_t, kEchoTokenSize>;

// The RFC 1071 checksum: the one's complement of the one's-complement sum of
// the bytes as 16-bit big-endian words, an odd last byte padded with zero.
// Returned as a number, to be written big-endian; a block that holds its own
// right checksum sums to 0.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// What makes one echo request ours: the echo's identifier, sequence number
// and payload, all three unpredictable.
struct EchoToken {
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    EchoPayload payload{};

    bool operator==(const EchoToken&) const = default;
};

struct EchoEnds {
    MacAddress sourceMac{};
    MacAddress destinationMac{};
    std::uint32_t sourceIp = 0;
    std::uint32_t destinationIp = 0;
};

// An echo request from ends.sourceIp to ends.destinationIp in an Ethernet
// frame addressed to ends.destinationMac, carrying token.
EchoFrame BuildEchoRequest(const EchoEnds& ends, const EchoToken& token);

// An echo reply as it came: who sent it, to whom, and what it echoes.
struct EchoReply {
    EchoEnds ends;
    EchoToken token;
};

// The echo reply in frame (from the Ethernet header on); nothing for any
// other frame, a fragment, an echo of another size than ours (a token's
// 16 bytes), or one whose checksums are wrong.
std::optional<EchoReply> ParseEchoReply(std::span<const std::uint8_t> frame);

}  // namespace wardlyn::netlink

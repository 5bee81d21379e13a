#include "arp/netlink/echo_packet.h"

#include <algorithm>
#include <cstring>

namespace wardlyn::netlink {
namespace {

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeToLive = 64;
constexpr std::uint16_t kDontFragment = 0x4000;
constexpr std::uint16_t kFragmentBits = 0x3fff;  // more fragments, and the offset

void PutBig16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t Big16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// Addresses are kept in network order: their bytes go out as they lie.
void PutAddress(std::uint8_t* at, std::uint32_t address) {
    std::memcpy(at, &address, sizeof address);
}

std::uint32_t Address(const std::uint8_t* at) {
    std::uint32_t address = 0;
    std::memcpy(&address, at, sizeof address);
    return address;
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += Big16(bytes.data() + i);
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
    while ((sum >> 16) != 0) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

EchoFrame BuildEchoRequest(const EchoEnds& ends, const EchoToken& token) {
    EchoFrame frame{};  // the padding behind the IP packet stays zero
    std::uint8_t* ethernet = frame.data();
    std::copy(ends.destinationMac.begin(), ends.destinationMac.end(), ethernet);
    std::copy(ends.sourceMac.begin(), ends.sourceMac.end(), ethernet + 6);
    PutBig16(ethernet + 12, kEtherTypeIpv4);

    std::uint8_t* ip = ethernet + kEthernetHeaderSize;
    constexpr std::size_t kIcmpSize = kIcmpHeaderSize + kEchoTokenSize;
    ip[0] = 0x45;  // version 4, a header of five words
    PutBig16(ip + 2, static_cast<std::uint16_t>(kIpv4HeaderSize + kIcmpSize));
    PutBig16(ip + 6, kDontFragment);  // the identification stays 0 (RFC 6864)
    ip[8] = kTimeToLive;
    ip[9] = kProtocolIcmp;
    PutAddress(ip + 12, ends.sourceIp);
    PutAddress(ip + 16, ends.destinationIp);
    PutBig16(ip + 10, InternetChecksum(std::span(ip, kIpv4HeaderSize)));

    std::uint8_t* icmp = ip + kIpv4HeaderSize;
    icmp[0] = kEchoRequest;
    PutBig16(icmp + 4, token.id);
    PutBig16(icmp + 6, token.sequence);
    std::copy(token.payload.begin(), token.payload.end(), icmp + kIcmpHeaderSize);
    PutBig16(icmp + 2, InternetChecksum(std::span(icmp, kIcmpSize)));
    return frame;
}

std::optional<EchoReply> ParseEchoReply(std::span<const std::uint8_t> frame) {
    // Too short for an Ethernet and an IPv4 header.
    if (frame.size() < kEthernetHeaderSize + kIpv4HeaderSize) return std::nullopt;
    // Not IPv4 (a VLAN tag is not ours either: the socket sees it stripped).
    if (Big16(frame.data() + 12) != kEtherTypeIpv4) return std::nullopt;
    const auto ip = frame.subspan(kEthernetHeaderSize);
    // Not version 4, or a header shorter than five words.
    const std::size_t headerSize = std::size_t{ip[0] & 0x0fu} * 4;
    if ((ip[0] >> 4) != 4 || headerSize < kIpv4HeaderSize) return std::nullopt;
    // A total length that the frame does not hold, or not the size of our
    // echo: the owner echoes the payload as it was sent.
    const std::size_t totalSize = Big16(ip.data() + 2);
    if (totalSize > ip.size() || totalSize != headerSize + kIcmpHeaderSize + kEchoTokenSize) {
        return std::nullopt;
    }
    // A fragment: a whole echo of ours fits one frame.
    if ((Big16(ip.data() + 6) & kFragmentBits) != 0) return std::nullopt;
    // Not ICMP.
    if (ip[9] != kProtocolIcmp) return std::nullopt;
    // A damaged header.
    if (InternetChecksum(ip.first(headerSize)) != 0) return std::nullopt;
    const auto icmp = ip.subspan(headerSize, totalSize - headerSize);
    // Not an echo reply.
    if (icmp[0] != kEchoReply || icmp[1] != 0) return std::nullopt;
    // A damaged message.
    if (InternetChecksum(icmp) != 0) return std::nullopt;

    EchoReply reply;
    std::copy_n(frame.begin(), 6, reply.ends.destinationMac.begin());
    std::copy_n(frame.begin() + 6, 6, reply.ends.sourceMac.begin());
    reply.ends.sourceIp = Address(ip.data() + 12);
    reply.ends.destinationIp = Address(ip.data() + 16);
    reply.token.id = Big16(icmp.data() + 4);
    reply.token.sequence = Big16(icmp.data() + 6);
    std::copy_n(icmp.begin() + kIcmpHeaderSize, kEchoTokenSize, reply.token.payload.begin());
    return reply;
}

}  // namespace wardlyn::netlink

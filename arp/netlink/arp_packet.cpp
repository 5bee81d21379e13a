#include "arp/netlink/arp_packet.h"

#include <linux/if_ether.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cstring>

namespace wardlyn::netlink {
namespace {

// Offsets in the ARP header.
constexpr std::size_t kHardwareType = 0;
constexpr std::size_t kProtocolType = 2;
constexpr std::size_t kHardwareLength = 4;
constexpr std::size_t kProtocolLength = 5;
constexpr std::size_t kOperation = 6;
constexpr std::size_t kSenderMac = 8;
constexpr std::size_t kSenderIp = 14;
constexpr std::size_t kTargetMac = 18;
constexpr std::size_t kTargetIp = 24;

constexpr std::uint8_t kMacLength = 6;
constexpr std::uint8_t kIpv4Length = 4;

void Put16(ArpPacket& packet, std::size_t offset, std::uint16_t value) {
    packet[offset] = static_cast<std::uint8_t>(value >> 8);
    packet[offset + 1] = static_cast<std::uint8_t>(value & 0xff);
}

std::uint16_t Get16(std::span<const std::uint8_t> packet, std::size_t offset) {
    return static_cast<std::uint16_t>((packet[offset] << 8) | packet[offset + 1]);
}

}  // namespace

ArpPacket BuildArpRequest(const MacAddress& senderMac, std::uint32_t senderIp,
                          std::uint32_t targetIp) {
    ArpPacket packet{};
    Put16(packet, kHardwareType, ARPHRD_ETHER);
    Put16(packet, kProtocolType, ETH_P_IP);
    packet[kHardwareLength] = kMacLength;
    packet[kProtocolLength] = kIpv4Length;
    Put16(packet, kOperation, ARPOP_REQUEST);
    std::copy(senderMac.begin(), senderMac.end(), packet.begin() + kSenderMac);
    std::memcpy(packet.data() + kSenderIp, &senderIp, sizeof senderIp);
    // The target MAC stays zero: it is what we ask for.
    std::memcpy(packet.data() + kTargetIp, &targetIp, sizeof targetIp);
    return packet;
}

std::optional<MacAddress> ParseArpReply(std::span<const std::uint8_t> packet,
                                        std::uint32_t askedIp) {
    // Too short for an Ethernet/IPv4 ARP packet (trailing padding is fine).
    if (packet.size() < kArpPacketSize) {
        return std::nullopt;
    }
    // Not Ethernet hardware addresses, so the MAC would not be one.
    if (Get16(packet, kHardwareType) != ARPHRD_ETHER || packet[kHardwareLength] != kMacLength) {
        return std::nullopt;
    }
    // Not about IPv4 addresses.
    if (Get16(packet, kProtocolType) != ETH_P_IP || packet[kProtocolLength] != kIpv4Length) {
        return std::nullopt;
    }
    // Not a reply: our own request, or someone else asking.
    if (Get16(packet, kOperation) != ARPOP_REPLY) {
        return std::nullopt;
    }
    // A reply, but from another address than the one we asked for.
    if (std::memcmp(packet.data() + kSenderIp, &askedIp, sizeof askedIp) != 0) {
        return std::nullopt;
    }
    MacAddress mac{};
    std::copy_n(packet.begin() + kSenderMac, mac.size(), mac.begin());
    return mac;
}

}  // namespace wardlyn::netlink

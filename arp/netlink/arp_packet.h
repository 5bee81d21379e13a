#pragma once

// ARP packets for Ethernet and IPv4 (RFC 826), built and read as bytes. The
// packets start at the ARP header: the socket adds and strips the Ethernet
// header. Addresses are in network order, as dwAddr.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "arp/ip_types.h"

namespace wardlyn::netlink {

inline constexpr std::size_t kArpPacketSize = 28;
using ArpPacket = std::array<std::uint8_t, kArpPacketSize>;

// "Who has targetIp? Tell senderIp at senderMac", with the target MAC zero.
ArpPacket BuildArpRequest(const MacAddress& senderMac, std::uint32_t senderIp,
                          std::uint32_t targetIp);

// The MAC that packet gives for askedIp if packet is a reply from askedIp.
std::optional<MacAddress> ParseArpReply(std::span<const std::uint8_t> packet,
                                        std::uint32_t askedIp);

}  // namespace wardlyn::netlink

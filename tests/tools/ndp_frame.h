#pragma once

// Whole Ethernet frames of neighbour discovery for the lab's sender and the
// benchmarks: an ICMPv6 message behind its IPv6 header (hop limit 255) and
// Ethernet header, its checksum filled in.

#include <cstdint>
#include <vector>

namespace wardlyn::lab {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& bytes, std::uint32_t value);
void Put32(Bytes& bytes, std::uint32_t value);

// icmp's checksum (its bytes 2 and 3) is written here.
Bytes NdpFrame(const std::uint8_t* dmac, const std::uint8_t* smac, const std::uint8_t* src,
               const std::uint8_t* dst, Bytes icmp);

}  // namespace wardlyn::lab

#include "tests/tools/ndp_frame.h"

#include <netinet/in.h>

#include <cstring>

namespace wardlyn::lab {

void Put16(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

void Put32(Bytes& bytes, std::uint32_t value) {
    Put16(bytes, value >> 16);
    Put16(bytes, value & 0xffff);
}

namespace {

// Appends count bytes (GCC 12 warns falsely on insert of a pointer range).
void Append(Bytes& bytes, const std::uint8_t* from, std::size_t count) {
    const std::size_t at = bytes.size();
    bytes.resize(at + count);
    std::memcpy(bytes.data() + at, from, count);
}

// The ICMPv6 checksum over the pseudo-header and the message.
std::uint16_t Checksum(const std::uint8_t* src, const std::uint8_t* dst, const Bytes& icmp) {
    Bytes all;
    Append(all, src, 16);
    Append(all, dst, 16);
    Put32(all, static_cast<std::uint32_t>(icmp.size()));
    Put32(all, IPPROTO_ICMPV6);
    all.insert(all.end(), icmp.begin(), icmp.end());
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
        sum += static_cast<std::uint32_t>((all[i] << 8) | all[i + 1]);
    }
    if (all.size() % 2 != 0) sum += static_cast<std::uint32_t>(all.back() << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

Bytes NdpFrame(const std::uint8_t* dmac, const std::uint8_t* smac, const std::uint8_t* src,
               const std::uint8_t* dst, Bytes icmp) {
    const std::uint16_t sum = Checksum(src, dst, icmp);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    Bytes frame;
    Append(frame, dmac, 6);
    Append(frame, smac, 6);
    Put16(frame, 0x86dd);
    Put32(frame, 0x60000000);
    Put16(frame, static_cast<std::uint32_t>(icmp.size()));
    frame.push_back(IPPROTO_ICMPV6);
    frame.push_back(255);  // hop limit: neighbour discovery takes nothing else
    Append(frame, src, 16);
    Append(frame, dst, 16);
    frame.insert(frame.end(), icmp.begin(), icmp.end());
    return frame;
}

}  // namespace wardlyn::lab

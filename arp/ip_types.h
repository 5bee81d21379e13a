#pragma once

// The records of the IP-helper layer. They keep the field names of the
// Windows IP Helper records that the program reads, so the ARP logic reads
// the same fields whichever backend fills them. Addresses (dwAddr) are IPv4
// addresses in network byte order, as inet_addr() returns them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wardlyn {

// dwType of an ARP row.
inline constexpr std::uint32_t MIB_IPNET_TYPE_OTHER = 1;
inline constexpr std::uint32_t MIB_IPNET_TYPE_INVALID = 2;
inline constexpr std::uint32_t MIB_IPNET_TYPE_DYNAMIC = 3;
inline constexpr std::uint32_t MIB_IPNET_TYPE_STATIC = 4;

// Who wrote a neighbour entry, as the kernel keeps it with the entry
// (NDA_PROTOCOL, shown by `ip neigh` as "proto"). Our pins carry
// kOwnEntryProtocol, so that a pin of ours is told from an administrator's
// (`ip neigh add` writes none, 0) after any restart, on any interface.
inline constexpr std::uint8_t kOwnEntryProtocol = 87;

struct MIB_IPNETROW {
    std::uint32_t dwIndex = 0;        // interface index
    std::uint32_t dwPhysAddrLen = 0;  // bytes of bPhysAddr in use
    std::uint8_t bPhysAddr[8] = {};
    std::uint32_t dwAddr = 0;
    std::uint32_t dwType = 0;
    // The writer's mark; written with a permanent entry when not 0, else
    // the entry keeps the one it had. A dynamic entry is written without
    // one (see IIpHelper::SetIpNetEntry). Not a field of the Windows record.
    std::uint8_t bProtocol = 0;
    // The kernel resolves this address without ARP: an entry of the
    // loopback device or of a NOARP device (a tunnel), or a multicast or
    // broadcast address. No host on the LAN stands behind it.
    bool bNoArp = false;
    // How long ago the kernel last had its proof that the neighbour is
    // reachable (NDA_CACHEINFO's ndm_confirmed), in milliseconds; nothing
    // where the kernel did not say. On a permanent entry it moves only on
    // upper-layer progress (TCP acknowledging new data, MSG_CONFIRM), never
    // for an ARP packet: a forged frame cannot move it. Not a field of the
    // Windows record.
    std::optional<std::uint32_t> confirmedAgoMs;
};

// A permanent entry that this program wrote.
inline bool IsOwnPin(const MIB_IPNETROW& row) {
    return row.dwType == MIB_IPNET_TYPE_STATIC && row.bProtocol == kOwnEntryProtocol;
}

struct MIB_IPADDRROW {
    std::uint32_t dwAddr = 0;
    std::uint32_t dwIndex = 0;
};

// One network adapter and the gateways of its default routes, best first;
// GatewayList holds "0.0.0.0" alone when the adapter has no default route.
struct IP_ADAPTER_INFO {
    std::uint32_t Index = 0;
    std::string AdapterName;
    std::vector<std::string> GatewayList;
};

// The route the kernel takes to one destination (see GetBestRoute). A next
// hop of 0 means the destination is on the link itself.
struct MIB_IPFORWARDROW {
    std::uint32_t dwForwardDest = 0;
    std::uint32_t dwForwardNextHop = 0;
    std::uint32_t dwForwardIfIndex = 0;
    std::uint32_t dwForwardMetric1 = 0;  // the route's metric, where it is known
};

using MacAddress = std::array<std::uint8_t, 6>;

// What ARP requests brought back: the MAC that answered alone, or, when
// every request heard several MACs, the first of them in mac and the others
// in otherMacs. Two different answers mean that someone is racing the real
// owner, and then no MAC of them can be trusted.
struct ArpReply {
    std::uint32_t ifIndex = 0;
    MacAddress mac{};
    std::vector<MacAddress> otherMacs;

    bool Contested() const { return !otherMacs.empty(); }
};

using IpNetTable = std::vector<MIB_IPNETROW>;
using IpAddrTable = std::vector<MIB_IPADDRROW>;
using AdapterList = std::vector<IP_ADAPTER_INFO>;

}  // namespace wardlyn

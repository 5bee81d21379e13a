#pragma once

// IPv4 routes: the default gateways of the main table, and the kernel's
// choice of interface and source address for one destination.

#include <cstdint>
#include <optional>
#include <vector>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_socket.h"
#include "platform/error.h"

namespace wardlyn::netlink {

struct DefaultGateway {
    std::uint32_t ifIndex = 0;
    std::uint32_t gateway = 0;  // network order
    std::uint32_t metric = 0;   // RTA_PRIORITY, 0 when absent

    bool operator==(const DefaultGateway&) const = default;
};

// Appends the gateways of one RTM_NEWROUTE message if it is an IPv4 unicast
// default route of the main table: its RTA_GATEWAY, or those of its next
// hops (RTA_MULTIPATH).
void ParseDefaultGateways(Bytes message, std::vector<DefaultGateway>& gateways);

// Every default gateway of the main table, in the kernel's order.
Result<std::vector<DefaultGateway>> DumpDefaultGateways(NetlinkSocket& socket);

// Lowest metric first; equal metrics keep the kernel's order, which is the
// order it tries them.
void SortByMetric(std::vector<DefaultGateway>& gateways);

struct RouteChoice {
    std::uint32_t ifIndex = 0;
    std::optional<std::uint32_t> preferredSource;  // RTA_PREFSRC, network order
    // RTA_GATEWAY, network order; none on the link itself. The kernel names
    // the gateway it chose also when the route uses a nexthop object.
    std::optional<std::uint32_t> gateway;
};

// The answer to a route lookup; nothing unless it is a unicast route out of
// an interface.
std::optional<RouteChoice> ParseRouteLookup(Bytes message);

// Asks the kernel how it would send to destination (network order).
Result<RouteChoice> LookupRoute(NetlinkSocket& socket, std::uint32_t destination);

}  // namespace wardlyn::netlink

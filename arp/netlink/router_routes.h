#pragma once

// IPv6 default routes: those the kernel has per interface (from RAs, an
// administrator, a boot script), and one of our own through the router.

#include <cstdint>
#include <vector>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_request.h"
#include "arp/netlink/netlink_socket.h"
#include "arp/netlink/router_types.h"
#include "platform/error.h"

namespace wardlyn::netlink {

// An RA's router preference (RFC 4191), as the kernel reports it in RTA_PREF.
enum class RouterPreference : std::uint8_t { Medium = 0, High = 1, Reserved = 2, Low = 3 };

struct Ipv6DefaultRoute {
    std::uint32_t ifIndex = 0;
    Ipv6Address gateway{};
    std::uint8_t protocol = 0;  // rtm_protocol: RTPROT_RA, RTPROT_STATIC, kOwnRouteProtocol...
    std::uint32_t metric = 0;   // RTA_PRIORITY, 0 when absent
    RouterPreference preference = RouterPreference::Medium;

    bool operator==(const Ipv6DefaultRoute&) const = default;
};

inline bool IsOwnRoute(const Ipv6DefaultRoute& route) {
    return route.protocol == kOwnRouteProtocol;
}

// Appends the routes of one RTM_NEWROUTE or RTM_DELROUTE message if it is
// an IPv6 unicast default route of the main table through a gateway: its
// RTA_GATEWAY, or those of its next hops (RTA_MULTIPATH).
void ParseIpv6DefaultRoutes(Bytes message, std::vector<Ipv6DefaultRoute>& routes);

// Every IPv6 default route through a gateway of the main table, in the
// kernel's order.
Result<std::vector<Ipv6DefaultRoute>> DumpIpv6DefaultRoutes(NetlinkSocket& socket);

// The request for our default route through router on ifIndex: Add makes it
// (and fails when any route of our metric is there), Delete removes only a
// route of our protocol.
NetlinkRequest OwnDefaultRouteRequest(NetlinkVerb verb, std::uint32_t ifIndex,
                                      const Ipv6Address& router);

// Makes our default route; one of ours that is already there is no failure,
// another route at our metric is (nothing of another's is replaced).
Result<void> AddOwnDefaultRoute(NetlinkSocket& socket, std::uint32_t ifIndex,
                                const Ipv6Address& router);

// Removes our default route; one already gone is no failure.
Result<void> RemoveOwnDefaultRoute(NetlinkSocket& socket, std::uint32_t ifIndex,
                                   const Ipv6Address& router);

}  // namespace wardlyn::netlink

/*
 * Turns a route into its gateway's address and interface, or nothing when the next hop is
 * unusable.
 */
#include "arp/gateway_identity.h"

#include <netinet/in.h>

namespace wardlyn {

std::optional<GatewayIdentity> GatewayOfRoute(const MIB_IPFORWARDROW& route) {
    if (route.dwForwardNextHop == INADDR_NONE || route.dwForwardNextHop == 0) return std::nullopt;
    return GatewayIdentity{route.dwForwardNextHop, route.dwForwardIfIndex};
}

}  // namespace wardlyn

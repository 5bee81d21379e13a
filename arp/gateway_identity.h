#pragma once

// The default gateway as the kernel's route names it: its address and the
// interface the route takes, in numbers. The guard computes with these; the
// dotted text is made from them once, for showing.

#include <compare>
#include <cstdint>
#include <optional>

#include "arp/ip_types.h"

namespace wardlyn {

struct GatewayIdentity {
    std::uint32_t address = 0;  // network order
    std::uint32_t ifIndex = 0;  // the interface of the route to the outside

    auto operator<=>(const GatewayIdentity&) const = default;
};

// The gateway of the route the kernel takes to the outside; none when the
// route has no next hop (the destination is on the link itself).
std::optional<GatewayIdentity> GatewayOfRoute(const MIB_IPFORWARDROW& route);

}  // namespace wardlyn

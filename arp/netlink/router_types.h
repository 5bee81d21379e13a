#pragma once

// What the kernel keeps about an IPv6 default router: its link-local
// address, the routes through it and its neighbour entry. The protection
// writes its own objects with marks of its own, so that they are told from
// the kernel's (an RA's) and an administrator's after any restart.

#include <array>
#include <cstdint>

#include "arp/ip_types.h"

namespace wardlyn::netlink {

// An IPv6 address in network order, as the kernel's attributes carry it.
using Ipv6Address = std::array<std::uint8_t, 16>;

// rtm_protocol of our default routes (`ip -6 route` shows "proto 87"). The
// same number as our neighbour pins: one mark for everything the program
// writes. The kernel's own are 2 (kernel), 3 (boot), 4 (static), 9 (ra).
inline constexpr std::uint8_t kOwnRouteProtocol = kOwnEntryProtocol;

// The metric of our default route. The kernel gives RA routes 1024
// (ra_defrtr_metric) and NetworkManager 100 and up, and the kernel weighs an
// RA's router preference only among routes of one metric: below 100 ours is
// chosen before any route an RA can make, whatever preference it claims.
// An administrator's routes from 1 to 63 still come first.
inline constexpr std::uint32_t kOwnRouteMetric = 64;

}  // namespace wardlyn::netlink

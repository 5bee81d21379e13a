#pragma once

// SendARP: asks the network for the MAC of one IPv4 address.

#include <cstdint>

#include "arp/ip_helper_error.h"
#include "arp/ip_types.h"
#include "arp/netlink/netlink_socket.h"

namespace wardlyn::netlink {

// Broadcasts an ARP request for destIp from the interface that routes to it
// and returns the first answer, with every other MAC that answered by then.
// srcIp 0 takes the route's source address. Three tries of a second each,
// then NoAnswer; PermissionDenied without CAP_NET_RAW.
IpResult<ArpReply> SendArpRequest(NetlinkSocket& netlink, std::uint32_t destIp,
                                  std::uint32_t srcIp);

}  // namespace wardlyn::netlink

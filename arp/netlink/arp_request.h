#pragma once

// SendARP: asks the network for the MAC of one IPv4 address.

#include <cstdint>
#include <memory>
#include <span>

#include "arp/arp_question.h"
#include "arp/ip_types.h"
#include "arp/netlink/netlink_socket.h"
#include "platform/error.h"

namespace wardlyn::netlink {

// Broadcasts ARP requests for destIp from the interface that routes to it and
// chooses the answer by the rules of ResolveArp: the MAC that answers alone,
// or a contested reply naming every MAC heard. srcIp 0 takes the route's
// source address. NoAnswer when nobody answered; PermissionDenied without
// CAP_NET_RAW.
// With askOnly, the request goes to each of those MACs alone, in one round,
// instead of to everyone.
Result<ArpReply> SendArpRequest(NetlinkSocket& netlink, std::uint32_t destIp, std::uint32_t srcIp,
                                std::span<const MacAddress> askOnly = {});

// The same resolution as SendArpRequest (srcIp 0), begun and left to the
// caller's loop: its socket to watch, its rounds ended by deadlines. A
// failure to begin is the question's reply.
std::unique_ptr<IArpQuestion> BeginArpRequest(NetlinkSocket& netlink, std::uint32_t destIp,
                                              std::span<const MacAddress> askOnly = {});

// Sends one ARP request for destIp to mac alone and returns at once: the
// answer, if any, is seen by whoever watches for it.
Result<void> SendArpProbe(NetlinkSocket& netlink, std::uint32_t destIp, const MacAddress& mac);

}  // namespace wardlyn::netlink

#pragma once

// The kernel's IPv6 neighbour entry of a default router: read, pinned
// (permanent, with our mark) and lifted.

#include <cstdint>
#include <optional>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_request.h"
#include "arp/netlink/netlink_socket.h"
#include "arp/netlink/router_types.h"
#include "platform/error.h"

namespace wardlyn::netlink {

struct Ipv6Neighbour {
    std::uint32_t ifIndex = 0;
    Ipv6Address address{};
    std::optional<MacAddress> mac;  // none while the kernel has not learned one
    std::uint16_t state = 0;        // NUD_*
    std::uint8_t protocol = 0;      // NDA_PROTOCOL, 0 when absent
    bool router = false;            // NTF_ROUTER

    bool operator==(const Ipv6Neighbour&) const = default;
};

// A permanent entry that this program wrote.
bool IsOwnPin(const Ipv6Neighbour& entry);

// One RTM_NEWNEIGH or RTM_DELNEIGH message of an IPv6 entry; nothing for
// other messages, other families, proxy entries and entries without an
// address.
std::optional<Ipv6Neighbour> ParseIpv6Neighbour(Bytes message);

// The entry for address on ifIndex, or nothing when the kernel has none.
Result<std::optional<Ipv6Neighbour>> ReadIpv6Neighbour(NetlinkSocket& socket, std::uint32_t ifIndex,
                                                       const Ipv6Address& address);

// The request that pins router at mac on ifIndex: permanent, a router, our
// mark, replacing whatever the kernel had.
NetlinkRequest PinRequest(std::uint32_t ifIndex, const Ipv6Address& router, const MacAddress& mac);

Result<void> PinIpv6Neighbour(NetlinkSocket& socket, std::uint32_t ifIndex,
                              const Ipv6Address& router, const MacAddress& mac);

// Deletes our pin of router, so that the kernel learns the router afresh
// over neighbour discovery. An administrator's permanent entry stays and is
// refused; a learned entry stays, and it or none at all is no failure.
Result<void> LiftIpv6Neighbour(NetlinkSocket& socket, std::uint32_t ifIndex,
                               const Ipv6Address& router);

}  // namespace wardlyn::netlink

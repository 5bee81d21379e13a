#pragma once

// The kernel's IPv4 neighbour (ARP) table: dump, set, delete, flush.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "arp/ip_types.h"
#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_socket.h"
#include "platform/error.h"

namespace wardlyn::netlink {

// The dwType (MIB_IPNET_TYPE_*) of a kernel neighbour state (NUD_*).
std::uint32_t ArpTypeFromState(std::uint16_t state);

// One RTM_NEWNEIGH message as a row; nothing for other messages, other
// families, proxy entries and entries without a destination address.
std::optional<MIB_IPNETROW> ParseNeighbour(Bytes message);
// The same for RTM_NEWNEIGH and RTM_DELNEIGH: the entry an event is about.
std::optional<MIB_IPNETROW> ParseNeighbourEntry(Bytes message);

// Every IPv4 neighbour entry in the kernel's order; expectedCount sizes the
// table up front.
Result<IpNetTable> DumpNeighbours(NetlinkSocket& socket, std::size_t expectedCount);

// Ascending address (as a number), then interface index.
void SortNeighbours(IpNetTable& table);

// Creates or replaces the entry of row: dwType 4 permanent, with row's mark
// when it has one; 3 reachable, made afresh without any mark.
Result<void> SetNeighbour(NetlinkSocket& socket, const MIB_IPNETROW& row);

// Deletes the learned IPv4 entries of one interface; permanent and noarp
// entries stay.
Result<void> FlushNeighbours(NetlinkSocket& socket, std::uint32_t ifIndex);

// Deletes the entry of row (dwIndex, dwAddr); one already gone is no failure.
Result<void> DeleteNeighbour(NetlinkSocket& socket, const MIB_IPNETROW& row);

}  // namespace wardlyn::netlink

#pragma once

// The IPv4 addresses of the interfaces.

#include <cstdint>
#include <optional>

#include "arp/ip_types.h"
#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_socket.h"
#include "platform/error.h"

namespace wardlyn::netlink {

// One RTM_NEWADDR message as a row: IFA_LOCAL, else IFA_ADDRESS (on a
// point-to-point link IFA_ADDRESS is the peer's). Nothing for other families.
std::optional<MIB_IPADDRROW> ParseAddress(Bytes message);

// Every IPv4 address in the kernel's order (an interface's primary first).
Result<IpAddrTable> DumpAddresses(NetlinkSocket& socket);

// Ascending address, as a number.
void SortAddresses(IpAddrTable& table);

// The first address of an interface in table, or nothing.
std::optional<std::uint32_t> FirstAddressOf(const IpAddrTable& table, std::uint32_t ifIndex);

}  // namespace wardlyn::netlink

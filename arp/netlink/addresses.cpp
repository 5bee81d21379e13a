/*
 * Reads the kernel's IPv4 interface addresses over netlink and offers two uses of the table.
 * DumpAddresses runs ParseAddress on each message of the dump and keeps the rows it yields.
 * FirstAddressOf depends on row order, so a table that SortAddresses has reordered gives an
 * interface's lowest address instead of its primary one.
 */
#include "arp/netlink/addresses.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>

#include "arp/netlink/dump.h"
#include "arp/netlink/radix_sort.h"

namespace wardlyn::netlink {

std::optional<MIB_IPADDRROW> ParseAddress(Bytes message) {
    const auto body = ReadBody<ifaddrmsg>(message);
    if (!body || body->type != RTM_NEWADDR || body->header.ifa_family != AF_INET) {
        return std::nullopt;
    }
    const AttributeTable attributes(body->attributes);
    auto address = attributes.U32(IFA_LOCAL);
    if (!address) {
        address = attributes.U32(IFA_ADDRESS);
    }
    if (!address) {
        return std::nullopt;
    }
    return MIB_IPADDRROW{*address, body->header.ifa_index};
}

Result<IpAddrTable> DumpAddresses(NetlinkSocket& socket) {
    ifaddrmsg header{};
    header.ifa_family = AF_INET;
    return DumpTable<MIB_IPADDRROW>(socket, RTM_GETADDR, header, "RTM_GETADDR",
                                    OneRowEach(ParseAddress));
}

void SortAddresses(IpAddrTable& table) {
    RadixSortByKey(table, [](const MIB_IPADDRROW& row) {
        return (std::uint64_t{ntohl(row.dwAddr)} << 32) | row.dwIndex;
    });
}

std::optional<std::uint32_t> FirstAddressOf(const IpAddrTable& table, std::uint32_t ifIndex) {
    const auto found =
        std::find_if(table.begin(), table.end(),
                     [ifIndex](const MIB_IPADDRROW& row) { return row.dwIndex == ifIndex; });
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->dwAddr;
}

}  // namespace wardlyn::netlink

/*
 * Reads the kernel's interface list over rtnetlink: DumpLinks asks for it with one RTM_GETLINK
 * dump, and ParseLink turns each message of the answer into a LinkInfo.
 */
#include "arp/netlink/links.h"

#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

#include "arp/netlink/dump.h"

namespace wardlyn::netlink {
namespace {

// IFLA_IFNAME is NUL-terminated; stop at the first NUL either way.
std::string NameFrom(Bytes attribute) {
    const auto end = std::find(attribute.begin(), attribute.end(), std::byte{0});
    const auto length = static_cast<std::size_t>(end - attribute.begin());
    return std::string(reinterpret_cast<const char*>(attribute.data()), length);
}

}  // namespace

std::optional<LinkInfo> ParseLink(Bytes message) {
    const auto body = ReadBody<ifinfomsg>(message);
    // A message too short for an ifinfomsg leaves body empty, so this test must come before any
    // header field is read.
    if (!body || body->type != RTM_NEWLINK) {
        return std::nullopt;
    }
    const AttributeTable attributes(body->attributes);
    LinkInfo link;
    link.index = static_cast<std::uint32_t>(body->header.ifi_index);
    // Without an IFLA_IFNAME attribute Get returns no bytes, so the link is still reported, with
    // an empty name.
    link.name = NameFrom(attributes.Get(IFLA_IFNAME));
    link.loopback = (body->header.ifi_flags & IFF_LOOPBACK) != 0;
    return link;
}

Result<std::vector<LinkInfo>> DumpLinks(NetlinkSocket& socket) {
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    return DumpTable<LinkInfo>(socket, RTM_GETLINK, header, "RTM_GETLINK", OneRowEach(ParseLink));
}

}  // namespace wardlyn::netlink

/*
 * Reads IPv4 routing state from the kernel in two ways. DumpDefaultGateways walks the route table
 * and lets ParseDefaultGateways keep the main table's default routes, which SortByMetric can then
 * order. LookupRoute asks about a single destination and has ParseRouteLookup read the kernel's
 * choice. Addresses stay in network order throughout.
 */
#include "arp/netlink/routes.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>

#include "arp/netlink/dump.h"

namespace wardlyn::netlink {
namespace {

// The table is in rtm_table, or in RTA_TABLE for ids above 255.
std::uint32_t TableOf(const rtmsg& header, const AttributeTable& attributes) {
    return attributes.U32(RTA_TABLE).value_or(header.rtm_table);
}

// A prefix length of 0 matches every destination. Requiring RTN_UNICAST leaves out default routes
// that only reject or drop traffic.
bool IsMainDefaultRoute(const rtmsg& header, const AttributeTable& attributes) {
    return header.rtm_family == AF_INET && header.rtm_dst_len == 0 &&
           header.rtm_type == RTN_UNICAST && TableOf(header, attributes) == RT_TABLE_MAIN;
}

// RTA_MULTIPATH: a run of struct rtnexthop, each followed by its own attributes.
void ParseNextHops(Bytes nextHops, std::uint32_t metric, std::vector<DefaultGateway>& gateways) {
    while (const auto hop = ReadAs<rtnexthop>(nextHops)) {
        // A length below the header size would make the subtraction below wrap around, and a
        // length of 0 would keep the loop on the same hop. Gateways found before a malformed hop
        // are kept.
        if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > nextHops.size()) {
            return;
        }
        // A hop with just a gateway has rtnh_len 16: 8 bytes of rtnexthop, then 8 bytes of
        // attributes. The next hop starts at offset 16.
        const AttributeTable attributes(
            nextHops.subspan(Align(sizeof(rtnexthop)), hop->rtnh_len - Align(sizeof(rtnexthop))));
        // Hops without RTA_GATEWAY are passed over. The metric belongs to the route, so its hops
        // share it.
        if (const auto gateway = attributes.U32(RTA_GATEWAY)) {
            gateways.push_back({static_cast<std::uint32_t>(hop->rtnh_ifindex), *gateway, metric});
        }
        nextHops = After(nextHops, Align(hop->rtnh_len));
    }
}

}  // namespace

void ParseDefaultGateways(Bytes message, std::vector<DefaultGateway>& gateways) {
    const auto body = ReadBody<rtmsg>(message);
    if (!body || body->type != RTM_NEWROUTE) {
        return;
    }
    const AttributeTable attributes(body->attributes);
    if (!IsMainDefaultRoute(body->header, attributes)) {
        return;
    }
    const std::uint32_t metric = attributes.U32(RTA_PRIORITY).value_or(0);
    const auto gateway = attributes.U32(RTA_GATEWAY);
    const auto ifIndex = attributes.U32(RTA_OIF);
    if (gateway && ifIndex) {
        gateways.push_back({*ifIndex, *gateway, metric});
    }
    ParseNextHops(attributes.Get(RTA_MULTIPATH), metric, gateways);
}

Result<std::vector<DefaultGateway>> DumpDefaultGateways(NetlinkSocket& socket) {
    rtmsg header{};
    // The header narrows the dump to IPv4 only; table, type and prefix length are checked for each
    // message in ParseDefaultGateways.
    header.rtm_family = AF_INET;
    return DumpTable<DefaultGateway>(socket, RTM_GETROUTE, header, "RTM_GETROUTE",
                                     ParseDefaultGateways);
}

void SortByMetric(std::vector<DefaultGateway>& gateways) {
    // Metrics 100 (A), 0 (B), 100 (C) become B, A, C; an unstable sort could swap A and C.
    std::stable_sort(
        gateways.begin(), gateways.end(),
        [](const DefaultGateway& a, const DefaultGateway& b) { return a.metric < b.metric; });
}

std::optional<RouteChoice> ParseRouteLookup(Bytes message) {
    const auto body = ReadBody<rtmsg>(message);
    if (!body || body->type != RTM_NEWROUTE || body->header.rtm_family != AF_INET ||
        body->header.rtm_type != RTN_UNICAST) {
        return std::nullopt;
    }
    const AttributeTable attributes(body->attributes);
    const auto ifIndex = attributes.U32(RTA_OIF);
    if (!ifIndex) {
        return std::nullopt;
    }
    return RouteChoice{*ifIndex, attributes.U32(RTA_PREFSRC), attributes.U32(RTA_GATEWAY)};
}

Result<RouteChoice> LookupRoute(NetlinkSocket& socket, std::uint32_t destination) {
    NetlinkRequest request(RTM_GETROUTE, 0);
    rtmsg header{};
    header.rtm_family = AF_INET;
    // All 32 bits count: the question is about one host, not a network.
    header.rtm_dst_len = 32;
    request.Put(header);
    request.AddU32(RTA_DST, destination);
    std::optional<RouteChoice> choice;
    // Request returns only after the ack or an error, so the captured choice outlives the
    // handler's calls. A refusal by the kernel comes back through asked, apart from the NoRoute
    // case below.
    const auto asked = socket.Request(
        request, "RTM_GETROUTE", [&choice](Bytes message) { choice = ParseRouteLookup(message); });
    if (!asked) {
        return Fail(asked.error());
    }
    if (!choice) {
        // A local, broadcast or blackhole route: nothing to ask over ARP.
        return Fail(
            Error{ErrorKind::NoRoute, 0, "RTM_GETROUTE: no unicast route out of an interface"});
    }
    return *choice;
}

}  // namespace wardlyn::netlink

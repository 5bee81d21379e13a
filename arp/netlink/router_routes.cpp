#include "arp/netlink/router_routes.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "arp/netlink/dump.h"

namespace wardlyn::netlink {
namespace {

// The attributes of an IPv6 route that we read. RTA_PREF lies above
// AttributeTable's limit, so the attributes are walked once by hand.
struct RouteAttributes {
    std::optional<std::uint32_t> table;
    std::optional<std::uint32_t> ifIndex;
    std::optional<Ipv6Address> gateway;
    std::uint32_t metric = 0;
    std::uint8_t preference = 0;
    Bytes nextHops;
};

template <class T>
void Store(Bytes payload, std::optional<T>& into) {
    if (payload.size() == sizeof(T)) {
        T value;
        std::memcpy(&value, payload.data(), sizeof value);
        into = value;
    }
}

RouteAttributes ReadAttributes(Bytes bytes) {
    RouteAttributes read;
    ForEachAttribute(bytes, [&read](std::uint16_t type, Bytes payload) {
        switch (type) {
            case RTA_TABLE:
                Store(payload, read.table);
                break;
            case RTA_OIF:
                Store(payload, read.ifIndex);
                break;
            case RTA_GATEWAY:
                Store(payload, read.gateway);
                break;
            case RTA_PRIORITY:
                if (payload.size() == sizeof read.metric) {
                    std::memcpy(&read.metric, payload.data(), sizeof read.metric);
                }
                break;
            case RTA_PREF:
                if (payload.size() == sizeof read.preference) {
                    std::memcpy(&read.preference, payload.data(), sizeof read.preference);
                }
                break;
            case RTA_MULTIPATH:
                read.nextHops = payload;
                break;
            default:
                break;
        }
    });
    return read;
}

RouterPreference PreferenceOf(std::uint8_t value) {
    return static_cast<RouterPreference>(value & 0x3);
}

// RTA_MULTIPATH: a run of struct rtnexthop, each followed by its own attributes.
void ParseNextHops(Bytes nextHops, const Ipv6DefaultRoute& shared,
                   std::vector<Ipv6DefaultRoute>& routes) {
    while (const auto hop = ReadAs<rtnexthop>(nextHops)) {
        if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > nextHops.size()) {
            return;
        }
        const RouteAttributes attributes = ReadAttributes(
            nextHops.subspan(Align(sizeof(rtnexthop)), hop->rtnh_len - Align(sizeof(rtnexthop))));
        if (attributes.gateway) {
            Ipv6DefaultRoute route = shared;
            route.ifIndex = static_cast<std::uint32_t>(hop->rtnh_ifindex);
            route.gateway = *attributes.gateway;
            routes.push_back(route);
        }
        nextHops = After(nextHops, Align(hop->rtnh_len));
    }
}

rtmsg DefaultRouteHeader() {
    rtmsg header{};
    header.rtm_family = AF_INET6;
    header.rtm_dst_len = 0;
    header.rtm_table = RT_TABLE_MAIN;
    header.rtm_protocol = kOwnRouteProtocol;
    header.rtm_scope = RT_SCOPE_UNIVERSE;
    header.rtm_type = RTN_UNICAST;
    return header;
}

bool AlreadyGone(int errnum) {
    return errnum == ESRCH || errnum == ENOENT;
}

}  // namespace

void ParseIpv6DefaultRoutes(Bytes message, std::vector<Ipv6DefaultRoute>& routes) {
    const auto body = ReadBody<rtmsg>(message);
    if (!body || (body->type != RTM_NEWROUTE && body->type != RTM_DELROUTE)) {
        return;
    }
    const rtmsg& header = body->header;
    if (header.rtm_family != AF_INET6 || header.rtm_dst_len != 0 ||
        header.rtm_type != RTN_UNICAST) {
        return;
    }
    const RouteAttributes attributes = ReadAttributes(body->attributes);
    if (attributes.table.value_or(header.rtm_table) != RT_TABLE_MAIN) {
        return;
    }
    Ipv6DefaultRoute route;
    route.protocol = header.rtm_protocol;
    route.metric = attributes.metric;
    route.preference = PreferenceOf(attributes.preference);
    if (attributes.gateway && attributes.ifIndex) {
        route.ifIndex = *attributes.ifIndex;
        route.gateway = *attributes.gateway;
        routes.push_back(route);
    }
    ParseNextHops(attributes.nextHops, route, routes);
}

Result<std::vector<Ipv6DefaultRoute>> DumpIpv6DefaultRoutes(NetlinkSocket& socket) {
    rtmsg header{};
    header.rtm_family = AF_INET6;
    return DumpTable<Ipv6DefaultRoute>(socket, RTM_GETROUTE, header, "RTM_GETROUTE",
                                       ParseIpv6DefaultRoutes);
}

NetlinkRequest OwnDefaultRouteRequest(NetlinkVerb verb, std::uint32_t ifIndex,
                                      const Ipv6Address& router) {
    NetlinkRequest request(VerbType(verb, RTM_NEWROUTE, RTM_DELROUTE), VerbFlags(verb));
    request.Put(DefaultRouteHeader());
    request.AddAttribute(RTA_GATEWAY, std::as_bytes(std::span{router}));
    request.AddU32(RTA_OIF, ifIndex);
    request.AddU32(RTA_PRIORITY, kOwnRouteMetric);
    return request;
}

Result<void> AddOwnDefaultRoute(NetlinkSocket& socket, std::uint32_t ifIndex,
                                const Ipv6Address& router) {
    NetlinkRequest request = OwnDefaultRouteRequest(NetlinkVerb::Add, ifIndex, router);
    const auto added = socket.Request(request, "RTM_NEWROUTE");
    if (added || added.error().errnum != EEXIST) {
        return added;
    }
    // The kernel refuses any second route of one metric: it may be ours.
    const auto routes = DumpIpv6DefaultRoutes(socket);
    if (!routes) {
        return Fail(routes.error());
    }
    const Ipv6DefaultRoute ours{ifIndex, router, kOwnRouteProtocol, kOwnRouteMetric,
                                RouterPreference::Medium};
    const bool present = std::ranges::any_of(*routes, [&ours](const Ipv6DefaultRoute& route) {
        return route.ifIndex == ours.ifIndex && route.gateway == ours.gateway &&
               route.protocol == ours.protocol && route.metric == ours.metric;
    });
    return present ? Result<void>{} : added;
}

Result<void> RemoveOwnDefaultRoute(NetlinkSocket& socket, std::uint32_t ifIndex,
                                   const Ipv6Address& router) {
    std::vector<NetlinkRequest> request;
    request.push_back(OwnDefaultRouteRequest(NetlinkVerb::Delete, ifIndex, router));
    return socket.RequestMany(request, "RTM_DELROUTE", AlreadyGone);
}

}  // namespace wardlyn::netlink

#include "arp/netlink/router_events.h"

#include <linux/rtnetlink.h>

namespace wardlyn::netlink {
namespace {

// Room for a burst: a link going down deletes every route and entry on it.
constexpr int kSocketBuffer = 1024 * 1024;

constexpr unsigned kGroups[] = {RTNLGRP_NEIGH, RTNLGRP_IPV6_ROUTE};

std::optional<RouterEvent> RouteEvent(Bytes message, std::uint16_t type) {
    RouterEvent event;
    ParseIpv6DefaultRoutes(message, event.routes);
    if (event.routes.empty()) return std::nullopt;
    event.kind = type == RTM_DELROUTE ? RouterEvent::Kind::DefaultRouteGone
                                      : RouterEvent::Kind::DefaultRoute;
    return event;
}

std::optional<RouterEvent> NeighbourEvent(Bytes message, std::uint16_t type) {
    const auto entry = ParseIpv6Neighbour(message);
    if (!entry) return std::nullopt;
    RouterEvent event;
    event.kind =
        type == RTM_DELNEIGH ? RouterEvent::Kind::NeighbourGone : RouterEvent::Kind::Neighbour;
    event.neighbour = *entry;
    return event;
}

}  // namespace

std::optional<RouterEvent> ParseRouterEvent(Bytes message) {
    const auto header = ReadAs<nlmsghdr>(message);
    if (!header) return std::nullopt;
    switch (header->nlmsg_type) {
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            return RouteEvent(message, header->nlmsg_type);
        case RTM_NEWNEIGH:
        case RTM_DELNEIGH:
            return NeighbourEvent(message, header->nlmsg_type);
        default:
            return std::nullopt;
    }
}

Result<RouterEvents> RouterEvents::Open() {
    auto socket = NotificationSocket::Open(kGroups, {}, kSocketBuffer, "router events");
    if (!socket) return Fail(socket.error());
    return RouterEvents(std::move(*socket));
}

RouterEvents::RouterEvents(NotificationSocket socket) : m_socket(std::move(socket)) {}

Result<std::vector<RouterEvent>> RouterEvents::Read() {
    std::vector<RouterEvent> events;
    const auto drained = m_socket.Drain(
        [&events](Bytes message) {
            if (auto event = ParseRouterEvent(message)) events.push_back(std::move(*event));
        },
        // The kernel dropped notifications: the caller looks again.
        [&events] { events.push_back(RouterEvent{}); });
    if (!drained) return Fail(drained.error());
    return events;
}

}  // namespace wardlyn::netlink

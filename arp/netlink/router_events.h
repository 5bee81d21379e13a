#pragma once

// The kernel's notifications about IPv6 default routers: default routes of
// the main table and IPv6 neighbour entries made, changed or deleted. A
// sibling of NetworkEvent, which stays IPv4's: nothing that reads those
// sees these.

#include <optional>
#include <vector>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/notification_socket.h"
#include "arp/netlink/router_neighbours.h"
#include "arp/netlink/router_routes.h"

namespace wardlyn::netlink {

struct RouterEvent {
    enum class Kind {
        DefaultRoute,      // an IPv6 default route was added or changed
        DefaultRouteGone,  // an IPv6 default route was deleted
        Neighbour,         // an IPv6 neighbour entry was added or changed
        NeighbourGone,     // an IPv6 neighbour entry was deleted
        Lost,              // the kernel dropped events: anything may have changed
    };

    Kind kind = Kind::Lost;
    // Route events: the routes of the message (more than one for a route
    // with next hops).
    std::vector<Ipv6DefaultRoute> routes;
    // Neighbour events: the entry.
    Ipv6Neighbour neighbour;
};

// One notification as an event; nothing for messages that are neither an
// IPv6 default route nor an IPv6 neighbour entry.
std::optional<RouterEvent> ParseRouterEvent(Bytes message);

class RouterEvents {
public:
    // Subscribes in the network namespace of the calling thread. Needs no
    // privilege.
    static Result<RouterEvents> Open();

    int Fd() const { return m_socket.Fd(); }
    // Every event queued now, without waiting.
    Result<std::vector<RouterEvent>> Read();

private:
    explicit RouterEvents(NotificationSocket socket);

    NotificationSocket m_socket;
};

}  // namespace wardlyn::netlink

#pragma once

// The kernel's rtnetlink notifications of neighbour, link, IPv4 address,
// IPv4 route and nexthop changes, read from a socket that the program's one
// event loop polls.

#include <optional>
#include <vector>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/notification_socket.h"
#include "arp/network_event.h"

namespace wardlyn::netlink {

// One notification as an event; nothing for messages that concern neither
// IPv4 nor links.
std::optional<NetworkEvent> ParseNetworkEvent(Bytes message);

class NetlinkEvents final : public INetworkEvents {
public:
    // Subscribes in the network namespace of the calling thread. Needs no
    // privilege.
    static Result<NetlinkEvents> Open();

    int Fd() const override { return m_socket.Fd(); }
    Result<std::vector<NetworkEvent>> Read() override;

private:
    explicit NetlinkEvents(NotificationSocket socket);

    NotificationSocket m_socket;
};

}  // namespace wardlyn::netlink

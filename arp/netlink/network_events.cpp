#include "arp/netlink/network_events.h"

#include <linux/if.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "arp/netlink/neighbours.h"

namespace wardlyn::netlink {
namespace {

// Room for a burst: a flush of a large table notifies every entry.
constexpr int kSocketBuffer = 4 * 1024 * 1024;

constexpr unsigned kGroups[] = {RTNLGRP_NEIGH, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR,
                                RTNLGRP_IPV4_ROUTE};
// Kernels before 5.3 have no nexthop objects.
constexpr unsigned kOptionalGroups[] = {RTNLGRP_NEXTHOP};

std::optional<NetworkEvent> NeighbourEvent(Bytes message, std::uint16_t type) {
    const auto row = ParseNeighbourEntry(message);
    if (!row) return std::nullopt;
    NetworkEvent event;
    event.kind =
        type == RTM_DELNEIGH ? NetworkEvent::Kind::NeighbourGone : NetworkEvent::Kind::Neighbour;
    event.ifIndex = row->dwIndex;
    event.address = row->dwAddr;
    event.type = row->dwType;
    // An entry that is still being resolved may have no hardware address. The event then keeps its
    // all-zero MAC, and the copy never reads a shorter address as a full one.
    if (row->dwPhysAddrLen >= event.mac.size()) {
        std::memcpy(event.mac.data(), row->bPhysAddr, event.mac.size());
    }
    return event;
}

std::optional<NetworkEvent> LinkEvent(Bytes message, std::uint16_t type) {
    const auto body = ReadBody<ifinfomsg>(message);
    if (!body) return std::nullopt;
    NetworkEvent event;
    event.kind = type == RTM_DELLINK ? NetworkEvent::Kind::LinkGone : NetworkEvent::Kind::Link;
    event.ifIndex = static_cast<std::uint32_t>(body->header.ifi_index);
    // Up means both: switched on, and a carrier (a cable, an association).
    const unsigned wanted = IFF_UP | IFF_LOWER_UP;
    // Both bits must be set: flags 0x11043 contain IFF_UP (0x1) and IFF_LOWER_UP (0x10000) and
    // give true, while 0x1003 lacks the carrier bit and gives false. A removed link is down
    // whatever flags its last message carries.
    event.up = type != RTM_DELLINK && (body->header.ifi_flags & wanted) == wanted;
    return event;
}

// Shared by address, route and nexthop messages, whose headers name the family field differently,
// hence the member pointer. Only the kind is filled in and ifIndex stays 0, so a receiver has to
// look up the new state itself.
template <class FamilyHeader>
std::optional<NetworkEvent> Ipv4Event(Bytes message, NetworkEvent::Kind kind,
                                      unsigned char FamilyHeader::*family) {
    const auto body = ReadBody<FamilyHeader>(message);
    if (!body || body->header.*family != AF_INET) return std::nullopt;
    NetworkEvent event;
    event.kind = kind;
    return event;
}

}  // namespace

std::optional<NetworkEvent> ParseNetworkEvent(Bytes message) {
    const auto header = ReadAs<nlmsghdr>(message);
    if (!header) return std::nullopt;
    switch (header->nlmsg_type) {
        case RTM_NEWNEIGH:
        case RTM_DELNEIGH:
            return NeighbourEvent(message, header->nlmsg_type);
        case RTM_NEWLINK:
        case RTM_DELLINK:
            return LinkEvent(message, header->nlmsg_type);
        case RTM_NEWADDR:
        case RTM_DELADDR:
            return Ipv4Event<ifaddrmsg>(message, NetworkEvent::Kind::Address,
                                        &ifaddrmsg::ifa_family);
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            return Ipv4Event<rtmsg>(message, NetworkEvent::Kind::Route, &rtmsg::rtm_family);
        case RTM_NEWNEXTHOP:
        case RTM_DELNEXTHOP:
            // A route can take its gateway from a nexthop object, so a change of such an object is
            // reported as a route change.
            return Ipv4Event<nhmsg>(message, NetworkEvent::Kind::Route, &nhmsg::nh_family);
        default:
            return std::nullopt;
    }
}

Result<NetlinkEvents> NetlinkEvents::Open() {
    auto socket = NotificationSocket::Open(kGroups, kOptionalGroups, kSocketBuffer, "events");
    if (!socket) return Fail(socket.error());
    return NetlinkEvents(std::move(*socket));
}

NetlinkEvents::NetlinkEvents(NotificationSocket socket) : m_socket(std::move(socket)) {}

Result<std::vector<NetworkEvent>> NetlinkEvents::Read() {
    std::vector<NetworkEvent> events;
    const auto drained = m_socket.Drain(
        [&events](Bytes message) {
            if (auto event = ParseNetworkEvent(message)) events.push_back(*event);
        },
        // The kernel dropped notifications: the caller looks again.
        [&events] { events.push_back(NetworkEvent{}); });
    if (!drained) return Fail(drained.error());
    return events;
}

}  // namespace wardlyn::netlink

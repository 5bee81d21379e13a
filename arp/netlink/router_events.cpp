#include "arp/netlink/router_events.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/posix/retry_on_eintr.h"

namespace wardlyn::netlink {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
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
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.Valid()) {
        return FailErrno(errno, "socket(AF_NETLINK) for router events");
    }
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) !=
        0) {
        (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return FailErrno(errno, "bind(AF_NETLINK) for router events");
    }
    for (unsigned group : kGroups) {
        if (::setsockopt(fd.Get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) !=
            0) {
            return FailErrno(errno, "NETLINK_ADD_MEMBERSHIP");
        }
    }
    return RouterEvents(std::move(fd));
}

RouterEvents::RouterEvents(UniqueFd fd) : m_fd(std::move(fd)), m_buffer(kBufferSize) {}

Result<std::vector<RouterEvent>> RouterEvents::Read() {
    std::vector<RouterEvent> events;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t length = sizeof sender;
        const ssize_t received = RetryOnEintr([&] {
            return ::recvfrom(m_fd.Get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &length);
        });
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return events;
        if (received < 0 && errno == ENOBUFS) {
            // The kernel dropped notifications: the caller looks again.
            events.push_back(RouterEvent{});
            continue;
        }
        if (received < 0) {
            return FailErrno(errno, "recvfrom(AF_NETLINK) router events");
        }
        // Only the kernel's notifications count; anyone may send to us.
        if (sender.nl_pid != 0) continue;
        ForEachMessage(Bytes(m_buffer.data(), static_cast<std::size_t>(received)),
                       [&events](Bytes message) {
                           if (auto event = ParseRouterEvent(message)) {
                               events.push_back(std::move(*event));
                           }
                       });
    }
}

}  // namespace wardlyn::netlink

#pragma once

// An rtnetlink socket subscribed to multicast groups of the kernel's
// notifications, drained without waiting by the program's one event loop.
// What the notifications mean is its users' business.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arp/netlink/netlink_parse.h"
#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::netlink {

class NotificationSocket {
public:
    // Subscribes in the network namespace of the calling thread to every
    // group of groups, and to those of optionalGroups the kernel knows.
    // receiveBuffer is the room for a burst; what names the socket in errors
    // ("events" gives "socket(AF_NETLINK) for events"). Needs no privilege.
    static Result<NotificationSocket> Open(std::span<const unsigned> groups,
                                           std::span<const unsigned> optionalGroups,
                                           int receiveBuffer, std::string_view what);

    int Fd() const { return m_fd.Get(); }
    // Hands every message of the kernel queued now to onMessage, and calls
    // onLost where the kernel dropped notifications.
    Result<void> Drain(const std::function<void(Bytes)>& onMessage,
                       const std::function<void()>& onLost);

private:
    NotificationSocket(UniqueFd fd, std::string_view what);

    UniqueFd m_fd;
    std::vector<std::byte> m_buffer;
    std::string m_what;
};

}  // namespace wardlyn::netlink

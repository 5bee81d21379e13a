#include "arp/netlink/notification_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/posix/retry_on_eintr.h"

namespace wardlyn::netlink {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

bool Join(int fd, unsigned group) {
    return ::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
}

}  // namespace

Result<NotificationSocket> NotificationSocket::Open(std::span<const unsigned> groups,
                                                    std::span<const unsigned> optionalGroups,
                                                    int receiveBuffer, std::string_view what) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.Valid()) {
        return FailErrno(errno, "socket(AF_NETLINK) for " + std::string(what));
    }
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) !=
        0) {
        (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return FailErrno(errno, "bind(AF_NETLINK) for " + std::string(what));
    }
    for (unsigned group : groups) {
        if (!Join(fd.Get(), group)) return FailErrno(errno, "NETLINK_ADD_MEMBERSHIP");
    }
    for (unsigned group : optionalGroups) (void)Join(fd.Get(), group);
    return NotificationSocket(std::move(fd), what);
}

NotificationSocket::NotificationSocket(UniqueFd fd, std::string_view what)
    : m_fd(std::move(fd)), m_buffer(kBufferSize), m_what(what) {}

Result<void> NotificationSocket::Drain(const std::function<void(Bytes)>& onMessage,
                                       const std::function<void()>& onLost) {
    for (;;) {
        sockaddr_nl sender{};
        socklen_t length = sizeof sender;
        const ssize_t received = RetryOnEintr([&] {
            return ::recvfrom(m_fd.Get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &length);
        });
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
        if (received < 0 && errno == ENOBUFS) {
            onLost();
            continue;
        }
        if (received < 0) {
            return FailErrno(errno, "recvfrom(AF_NETLINK) " + m_what);
        }
        // Only the kernel's notifications count; anyone may send to us.
        if (sender.nl_pid != 0) continue;
        ForEachMessage(Bytes(m_buffer.data(), static_cast<std::size_t>(received)), onMessage);
    }
}

}  // namespace wardlyn::netlink

#include "tests/tools/watchdog_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <string_view>

namespace wardlyn::lab {

WatchdogSocket::WatchdogSocket(std::filesystem::path path) : m_path(std::move(path)) {
    m_fd = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
    m_bound = m_fd.Valid() &&
              ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

int WatchdogSocket::TakeAlive() {
    int alive = 0;
    char datagram[4096];
    for (;;) {
        const ssize_t got = ::recv(m_fd.Get(), datagram, sizeof datagram - 1, 0);
        if (got < 0) return alive;
        datagram[got] = '\0';
        if (std::string_view(datagram).find("WATCHDOG=1") != std::string_view::npos) ++alive;
    }
}

}  // namespace wardlyn::lab

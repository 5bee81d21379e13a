#include "platform/window_presence.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wardlyn {

namespace {

constexpr char kShow[] = "show\n";

std::optional<sockaddr_un> AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

UniqueFd NewSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// True when a window listens at address and took the request.
bool AskToShow(const sockaddr_un& address) {
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return false;
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    return ::send(socket.Get(), kShow, sizeof kShow - 1, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sizeof kShow - 1);
}

}  // namespace

Result<std::optional<WindowPresence>> WindowPresence::Claim(const std::string& folder) {
    const std::string path = folder + "/window";
    const auto address = AddressOf(path);
    if (!address) return Fail(ErrorKind::InvalidArgument, "runtime folder path too long: " + path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd socket = NewSocket();
        if (!socket.Valid()) return Fail(ErrorKind::System, "socket", errno);
        if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
            0) {
            if (::listen(socket.Get(), 4) != 0)
                return Fail(ErrorKind::System, "listen " + path, errno);
            return std::optional<WindowPresence>(WindowPresence(std::move(socket), path));
        }
        if (errno != EADDRINUSE) return Fail(ErrorKind::System, "bind " + path, errno);
        if (AskToShow(*address)) return std::optional<WindowPresence>();
        // Nobody listens: the socket of a window that ended.
        ::unlink(path.c_str());
    }
    return Fail(ErrorKind::System, "cannot take " + path);
}

bool WindowPresence::TakeRequest() const {
    const UniqueFd client(::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) return false;
    // A second start writes its request at once; one that does not is not waited for.
    timeval wait{0, 200000};
    ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char request[sizeof kShow - 1] = {};
    return ::recv(client.Get(), request, sizeof request, MSG_WAITALL) ==
               static_cast<ssize_t>(sizeof request) &&
           std::memcmp(request, kShow, sizeof request) == 0;
}

WindowPresence::~WindowPresence() {
    if (m_socket.Valid()) ::unlink(m_path.c_str());
}

}  // namespace wardlyn

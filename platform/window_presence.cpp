#include "platform/window_presence.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace wardlyn {

namespace {

constexpr char kShow[] = "show\n";
constexpr char kToken[] = "token ";
constexpr std::size_t kMaxToken = 255;
constexpr std::size_t kMaxRequest = sizeof kShow + sizeof kToken + kMaxToken + 1;

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

std::optional<SocketAddress> AddressOf(const PresenceAddress& place) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte and has no end mark of its own.
    const std::size_t offset = place.abstract ? 1 : 0;
    if (place.name.empty() || offset + place.name.size() >= sizeof result.address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(result.address.sun_path + offset, place.name.data(), place.name.size());
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                           place.name.size() + (place.abstract ? 0 : 1));
    return result;
}

std::string Describe(const PresenceAddress& place) {
    return place.abstract ? "@" + place.name : place.name;
}

UniqueFd NewSocket(int flags) {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
}

// The user at the other end of a connected socket: for the connecting side
// the one who listens, for the listening side the one who connected.
std::optional<uid_t> PeerUser(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

enum class Asked { Shown, NobodyListens, Stranger };

// Asks whoever listens at address to show the window, if it is this user.
Asked AskToShow(const SocketAddress& address, const ShowRequest& request) {
    const UniqueFd socket = NewSocket(0);
    if (!socket.Valid()) return Asked::NobodyListens;
    if (::connect(socket.Get(), address.Get(), address.length) != 0) return Asked::NobodyListens;
    // Nothing is said to a listener of another user: it learns no token.
    if (PeerUser(socket.Get()) != ::geteuid()) return Asked::Stranger;
    std::string words = kShow;
    if (IsActivationToken(request.activationToken)) {
        words += kToken + request.activationToken + "\n";
    }
    const bool sent = ::send(socket.Get(), words.data(), words.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(words.size());
    ::shutdown(socket.Get(), SHUT_WR);
    return sent ? Asked::Shown : Asked::NobodyListens;
}

// "show\n", then maybe "token <token>\n"; anything else asks nothing.
std::optional<ShowRequest> ParseRequest(const std::string& words) {
    const std::string show = kShow;
    if (!words.starts_with(show)) return std::nullopt;
    ShowRequest request;
    const std::string rest = words.substr(show.size());
    const std::string token = kToken;
    if (rest.starts_with(token) && rest.ends_with('\n')) {
        const std::string value = rest.substr(token.size(), rest.size() - token.size() - 1);
        if (IsActivationToken(value)) request.activationToken = value;
    }
    return request;
}

}  // namespace

PresenceAddress PresenceAddress::InFolder(const std::string& folder) {
    return {.name = folder + "/window", .abstract = false};
}

PresenceAddress PresenceAddress::OfUser(uid_t uid) {
    return {.name = "wardlyn-window-" + std::to_string(uid), .abstract = true};
}

bool IsActivationToken(const std::string& text) {
    return !text.empty() && text.size() <= kMaxToken &&
           std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f; });
}

Result<std::optional<WindowPresence>> WindowPresence::Claim(const PresenceAddress& place,
                                                            const ShowRequest& request) {
    const std::string described = Describe(place);
    const auto address = AddressOf(place);
    if (!address)
        return Fail(ErrorKind::InvalidArgument, "presence socket name too long: " + described);
    for (int attempt = 0; attempt < 5; ++attempt) {
        UniqueFd socket = NewSocket(SOCK_NONBLOCK);
        if (!socket.Valid()) return Fail(ErrorKind::System, "socket", errno);
        if (::bind(socket.Get(), address->Get(), address->length) == 0) {
            if (::listen(socket.Get(), 4) != 0) {
                return Fail(ErrorKind::System, "listen " + described, errno);
            }
            return std::optional<WindowPresence>(
                WindowPresence(std::move(socket), place.abstract ? std::string() : place.name));
        }
        if (errno != EADDRINUSE) return Fail(ErrorKind::System, "bind " + described, errno);
        switch (AskToShow(*address, request)) {
            case Asked::Shown:
                return std::optional<WindowPresence>();
            case Asked::Stranger:
                return Fail(ErrorKind::Untrusted, "another user holds " + described);
            case Asked::NobodyListens:
                break;
        }
        if (place.abstract) {
            // An abstract name goes with its holder: one that nobody listens
            // on yet belongs to a window that is starting at this moment.
            ::usleep(20000);
        } else {
            // Nobody listens: the socket file of a window that ended.
            ::unlink(place.name.c_str());
        }
    }
    return Fail(ErrorKind::System, "cannot take " + described);
}

std::optional<ShowRequest> WindowPresence::TakeRequest() const {
    const UniqueFd client(::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) return std::nullopt;
    // Another user may reach an abstract name, or a folder's socket that is
    // not private: only this user's own starts are answered.
    if (PeerUser(client.Get()) != ::geteuid()) return std::nullopt;
    // A second start writes its request at once and ends it; one that does
    // not is not waited for.
    timeval wait{0, 200000};
    ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string words;
    char chunk[kMaxRequest];
    while (words.size() < kMaxRequest) {
        const ssize_t got = ::recv(client.Get(), chunk, kMaxRequest - words.size(), 0);
        if (got <= 0) break;
        words.append(chunk, static_cast<std::size_t>(got));
    }
    return ParseRequest(words);
}

WindowPresence::~WindowPresence() {
    if (m_socket.Valid() && !m_path.empty()) ::unlink(m_path.c_str());
}

}  // namespace wardlyn

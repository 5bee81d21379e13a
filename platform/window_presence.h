#pragma once

// One window per user: the first window listens on a socket, and a second
// start asks it to show itself instead of opening a window of its own (two
// windows would fight over the pin, one of them hidden in the tray).
//
// The place every window of a user looks first is an abstract socket named
// by the user's id: it needs no runtime folder (sudo, su and a root console
// have none), it goes with the process that held it (no socket file of a
// killed window is left to take over), and it lives in the network
// namespace, as the neighbour table that the windows would fight over does.
// Any local user may bind an abstract name first, so both ends check who is
// at the other end (SO_PEERCRED): a name held by another user is never
// asked anything, and a request from another user is never answered. A
// squatter can only make the window fall back to the next place.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

// Where the windows of one user find each other.
struct PresenceAddress {
    // A socket file's path, or an abstract name without its leading zero byte.
    std::string name;
    bool abstract = false;

    // The socket "window" in folder (the user's runtime folder).
    static PresenceAddress InFolder(const std::string& folder);
    // The abstract name of the user's windows.
    static PresenceAddress OfUser(uid_t uid);
};

// What a second start asks of the first window.
struct ShowRequest {
    // The desktop's permission to raise a window (XDG_ACTIVATION_TOKEN on
    // Wayland), passed on to the window that shows itself; empty without one.
    std::string activationToken;
};

// True when text may be passed on as an activation token: printable ASCII
// without spaces, at most 255 characters.
bool IsActivationToken(const std::string& text);

class WindowPresence {
public:
    // Claims the place. nullopt when a window of this user holds it: that
    // window was asked to show itself (with request's token). A socket file
    // left by a window that ended is taken over. Fails with
    // ErrorKind::Untrusted when a process of another user holds it.
    static Result<std::optional<WindowPresence>> Claim(const PresenceAddress& place,
                                                       const ShowRequest& request = {});
    static Result<std::optional<WindowPresence>> Claim(const std::string& folder) {
        return Claim(PresenceAddress::InFolder(folder));
    }

    // The listening socket: readable when a second start asks.
    int Fd() const { return m_socket.Get(); }
    // Takes one waiting connection; the request when a second start of this
    // user asked to show the window.
    std::optional<ShowRequest> TakeRequest() const;

    WindowPresence(WindowPresence&&) noexcept = default;
    WindowPresence& operator=(WindowPresence&&) noexcept = default;
    ~WindowPresence();

private:
    WindowPresence(UniqueFd socket, std::string path)
        : m_socket(std::move(socket)), m_path(std::move(path)) {}
    UniqueFd m_socket;
    std::string m_path;  // the socket file to remove at the end; empty for an abstract name
};

}  // namespace wardlyn

#pragma once

// One window per user: the first window listens on a socket in the user's
// runtime folder, and a second start asks it to show itself instead of
// opening a window of its own (two windows would fight over the pin, one of
// them hidden in the tray).

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

class WindowPresence {
public:
    // Claims the socket "window" in folder (the user's runtime folder,
    // private to the user). nullopt when another window holds it: that
    // window was asked to show itself. A socket left by a window that ended
    // is taken over.
    static Result<std::optional<WindowPresence>> Claim(const std::string& folder);

    // The listening socket: readable when a second start asks.
    int Fd() const { return m_socket.Get(); }
    // Takes one waiting request; true when it asked to show the window.
    bool TakeRequest() const;

    WindowPresence(WindowPresence&&) noexcept = default;
    WindowPresence& operator=(WindowPresence&&) noexcept = default;
    ~WindowPresence();

private:
    WindowPresence(UniqueFd socket, std::string path)
        : m_socket(std::move(socket)), m_path(std::move(path)) {}
    UniqueFd m_socket;
    std::string m_path;
};

}  // namespace wardlyn

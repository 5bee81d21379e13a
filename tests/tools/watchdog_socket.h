#pragma once

// Counts a service's WATCHDOG=1 notifications, as systemd's watchdog would
// see them: a datagram socket to give the service as NOTIFY_SOCKET.

#include <filesystem>

#include "platform/posix/unique_fd.h"

namespace wardlyn::lab {

class WatchdogSocket {
public:
    explicit WatchdogSocket(std::filesystem::path path);
    bool Bound() const { return m_bound; }
    const std::filesystem::path& Path() const { return m_path; }

    // The WATCHDOG=1 notifications that came since the last call.
    int TakeAlive();

private:
    std::filesystem::path m_path;
    UniqueFd m_fd;
    bool m_bound = false;
};

}  // namespace wardlyn::lab

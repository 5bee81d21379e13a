#pragma once

// A system bus of a test's own: dbus-daemon with the system bus's default
// rules and the package's policy for the service's name, listening on a
// socket in a folder the test made, and a polkit stand-in with a fixed
// answer. Nothing reaches the machine's own bus.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/netns_lab.h"

namespace wardlyn::lab {

class PrivateSystemBus {
public:
    // Starts the bus in folder, which must exist and be reachable by the
    // users that will connect.
    static std::expected<PrivateSystemBus, std::string> Start(const std::filesystem::path& folder);

    // For DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }
    std::string Environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + m_address; }

    // polkit's authority on this bus: the named actions are authorised,
    // others not ("ACTION=challenge" and "ACTION=dismissed" refuse it as
    // without an agent and as after a cancelled dialog, see
    // polkit_stand_in.cpp); each question is a line of PolkitLog(). It answers after
    // answerAfter (as while a person types a password), or never when
    // that is empty. Empty on success.
    std::string StartPolkit(
        const std::vector<std::string>& allowedActions,
        std::optional<std::chrono::milliseconds> answerAfter = std::chrono::milliseconds(0));
    std::filesystem::path PolkitLog() const { return m_folder / "polkit.log"; }

    // A user's flood of calls of method to the service (tests/tools/bus_flood):
    // connections connections as uid, each keeping inFlight calls in flight
    // (sent once with once). Its lines go to logPath; it runs until the
    // returned process goes.
    struct Flood {
        uid_t uid = 65534;
        int connections = 8;
        int inFlight = 128;
        std::string method = "Lift";
        bool once = false;
    };
    LabProcess StartFlood(const Flood& flood, const std::filesystem::path& logPath) const;

private:
    std::filesystem::path m_folder;
    std::string m_address;
    LabProcess m_daemon;
    LabProcess m_polkit;
};

}  // namespace wardlyn::lab

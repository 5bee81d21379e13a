#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

// What the command line asks for. Every word beginning with "-" is an option
// of ours and never a path: Qt never sees the command line. Any other first
// argument is the installed executable that update mode replaces; the
// update hand-off adds the private folder it prepared as a second one.
struct CommandLine {
    enum class Mode {
        Normal,
        Update,
        Headless,
        List,
        Unpin,
        Known,
        Trust,
        Forget,
        Help,
        Version,
        Invalid
    };

    Mode mode = Mode::Normal;
    std::string updateTarget;  // Update: the first argument, unchanged
    std::string updateFolder;  // Update: the second argument, empty when none
    std::string error;         // Invalid: what is wrong, for the user
    std::string metricsFile;   // Headless: --metrics-file PATH, empty when none
    // Headless: each --gateway-mac IP=MAC, the administrator's word on a
    // gateway's MAC.
    std::vector<std::pair<std::uint32_t, MacAddress>> declaredGateways;
    // Headless: --leave-pins, the pins stay at the end for the service's
    // stop command, which alone can tell a restart from a stop.
    bool leavePins = false;
    // Headless: --bus, offer the protection's state and actions on the
    // system bus (the service, for the users' windows).
    bool offerBus = false;
    // Trust, Forget: the IP=MAC a person chose.
    std::pair<std::uint32_t, MacAddress> chosen{};
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Why the command cannot be followed in a process with raised capabilities
// (the setcap install run by anyone), empty when it can: there the caller
// may not choose what the kernel holds for every user of the machine.
std::string RefusedWithRaisedCapabilities(const CommandLine& command);

// Whether path can be update mode's target: it must name an existing regular
// file, a link to one will do. The reason when it cannot.
Result<void> CheckUpdateTarget(const std::string& path);

// The text of --help.
std::string UsageText(const std::string& programName);

}  // namespace wardlyn

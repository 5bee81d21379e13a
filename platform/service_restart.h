#pragma once

// Whether systemd starts this service again right after the current stop:
// the pins then stay for the next process, which adopts them, so that a
// restart, an upgrade or a crash never leaves the gateway unpinned.

#include <string_view>
#include <vector>

namespace wardlyn {

// Whether a unit job of this type (the JobType property: "restart",
// "stop", ...) starts the unit again once it has stopped.
bool JobStartsAgain(std::string_view jobType);

// Whether the Restart= policy (the Restart property: "no", "on-failure",
// ...) starts a service again that ended with result (SERVICE_RESULT:
// "success", "exit-code", "signal", ...). A clean end is left to the job.
bool PolicyRestartsAfter(std::string_view policy, std::string_view result);

// How the main process ended, as systemd tells a stop command:
// SERVICE_RESULT, EXIT_CODE ("exited", "killed", "dumped") and EXIT_STATUS
// (the exit status, or the signal's name without "SIG": "TERM", "KILL").
struct ServiceEnd {
    std::string_view result;
    std::string_view exitCode;
    std::string_view exitStatus;
};

// The unit's restart settings: Restart=, and the exit statuses and signals
// of RestartPreventExitStatus= and RestartForceExitStatus=.
struct RestartSettings {
    std::string_view policy;
    std::vector<int> preventStatuses;
    std::vector<int> preventSignals;
    std::vector<int> forceStatuses;
    std::vector<int> forceSignals;
};

// Whether systemd starts the service again after this end, as systemd
// decides it: an exit status or signal that RestartPreventExitStatus= names
// is never restarted, one that RestartForceExitStatus= names is after any
// failure, and otherwise Restart= decides.
bool RestartFollowsEnd(const RestartSettings& settings, const ServiceEnd& end);

// Asks systemd over the system bus about the unit this process runs in: a
// restart job under way, or, in the unit's stop commands (SERVICE_RESULT
// set), an automatic restart after a failure, which the way the process
// ended (EXIT_CODE, EXIT_STATUS) may rule out. False outside a service and
// when systemd cannot be asked: the pins are lifted then, as at any stop.
bool ServiceRestartFollows();

}  // namespace wardlyn

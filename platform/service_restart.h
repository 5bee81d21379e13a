#pragma once

// Whether systemd starts this service again right after the current stop:
// the pins then stay for the next process, which adopts them, so that a
// restart, an upgrade or a crash never leaves the gateway unpinned.

#include <string_view>

namespace wardlyn {

// Whether a unit job of this type (the JobType property: "restart",
// "stop", ...) starts the unit again once it has stopped.
bool JobStartsAgain(std::string_view jobType);

// Whether the Restart= policy (the Restart property: "no", "on-failure",
// ...) starts a service again that ended with result (SERVICE_RESULT:
// "success", "exit-code", "signal", ...). A clean end is left to the job.
bool PolicyRestartsAfter(std::string_view policy, std::string_view result);

// Asks systemd over the system bus about the unit this process runs in: a
// restart job under way, or, in the unit's stop commands (SERVICE_RESULT
// set), an automatic restart after a failure. False outside a service and
// when systemd cannot be asked: the pins are lifted then, as at any stop.
bool ServiceRestartFollows();

}  // namespace wardlyn

#pragma once

// Which refused calls are told to the administrator. Any local user can call
// in a loop, from ever new connections: a refusal is told once a minute per
// user, method and kind of refusal, never keyed on a text that names the
// connection (polkit's error texts do), so a flood costs a few lines.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "arp/report_limiter.h"
#include "bus/guard_answer.h"

namespace wardlyn::bus {

enum class RefusalKind {
    NotAuthorised,         // polkit said no
    AuthenticationNeeded,  // polkit said no, the user could have authenticated
    PolkitUnanswered,      // polkit could not be asked, or did not answer in time
    PolkitUnreadable,      // polkit's answer made no sense
    LimitsExceeded,        // too many calls of this caller or user at once
    CallerUnknown,         // the bus could not say who called (the caller has gone)
    Dismissed,             // the person cancelled the password dialog
    PolkitMissing,         // polkit is not on the system bus
};

// The words of the refusal, for the caller and the log.
const char* Describe(RefusalKind kind);
// The refusal the caller is told, and so the D-Bus error it gets.
GuardRefusal RefusalOf(RefusalKind kind);
const char* ErrorNameOf(RefusalKind kind);

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    // The line to log for this refusal, or nothing when the same user had
    // the same refusal of the same method within the last minute. uid is
    // empty when the bus could not say. detail (polkit's own words, say)
    // is shown but never part of the key.
    std::optional<std::string> LineFor(std::optional<uid_t> uid, const std::string& method,
                                       RefusalKind kind, const std::string& sender,
                                       const std::string& detail, Clock::time_point now);

private:
    ReportLimiter m_limiter{std::chrono::minutes(1)};
};

}  // namespace wardlyn::bus

#pragma once

// What the service (or the window's own guard) answered to an action: done,
// or the one reason it was not, as the bus names it and the window tells it.
// The names are the API's: callers and scripts branch on them, so a reason
// once published keeps its name.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace wardlyn::bus {

enum class GuardRefusal {
    NoGateway,             // there is no gateway to protect or trust
    WriteFailed,           // the kernel refused a write; the detail says what stays pinned
    InvalidArgs,           // a malformed address or MAC
    LimitsExceeded,        // too many calls of this caller or user waiting at once
    NotAuthorised,         // polkit said no (the password was refused, or the user may not)
    AuthenticationNeeded,  // polkit would ask for a password, but no agent is there to ask
    Dismissed,             // the person cancelled the password dialog
    PolkitMissing,         // polkit is not on the system bus
    PolkitUnanswered,      // polkit could not be asked, or did not answer in time
    ServiceGone,           // the service left the bus, or did not answer
    Failed,                // anything else
};

struct GuardAnswer {
    std::optional<GuardRefusal> refusal;  // empty: done
    std::string detail;                   // the service's own words, for the log

    bool Done() const { return !refusal; }
    bool operator==(const GuardAnswer&) const = default;
};

// The D-Bus error name of a refusal, and back; a name we do not know is Failed.
const char* ErrorNameOf(GuardRefusal refusal);
GuardRefusal RefusalOfErrorName(std::string_view name);

// An action that answers with an error value, told as the refusal its kind
// names: the kernel's refusal of a write, no route to a gateway, words that
// are no address. The error's own words are the detail.
GuardAnswer AnswerOf(const Result<void>& done);

}  // namespace wardlyn::bus

#pragma once

// The protection in words, for the window's state line and the tray: one of
// three kinds (each with its own tray icon), a line that says why, and a
// short tooltip. Free of Qt: the window draws it.

#include <string>

#include "bus/guard_status.h"

namespace wardlyn {

enum class StateKind { Protected, NotProtected, UnderAttack };

struct StateView {
    StateKind kind = StateKind::NotProtected;
    std::string line;  // the window's state line
    std::string tip;   // a few words for the tray icon's tooltip

    bool operator==(const StateView&) const = default;
};

struct StateFacts {
    bus::GuardStatus status;
    bool byService = false;     // the system's service protects, not this window
    bool mayProtect = true;     // without a service: this window has the privileges
    bool attackRecent = false;  // forged answers or a contest in the last minute
};

StateView ViewOf(const StateFacts& facts);

}  // namespace wardlyn

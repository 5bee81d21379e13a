#pragma once

// The protection in words, for the window's state line and the tray: one of
// four kinds (each with its own tray icon), a line that says why, and a
// short tooltip; and, while the gateway's identity is in doubt, the choice a
// person is offered. Free of Qt: the window draws it.

#include <cstddef>
#include <string>
#include <vector>

#include "bus/guard_status.h"

namespace wardlyn {

// Conflict: several MACs claim the gateway and nothing vouched settles it;
// a person is asked, and nobody is blamed.
enum class StateKind { Protected, NotProtected, UnderAttack, Conflict };
inline constexpr std::size_t kStateKinds = 4;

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
    // Whether this build has a service to start (the one-file build has none).
    bool serviceInstalled = true;
};

StateView ViewOf(const StateFacts& facts);

// The MACs that claim the gateway while its identity is in doubt: the
// service's claimants, else (from a publisher that names only the MACs)
// the contenders with nothing known of them. Empty in any other state.
std::vector<bus::GuardStatus::Claimant> ClaimantsOf(const bus::GuardStatus& status);

// The short Chinese words for what a claimant did; unknown tokens are left out.
std::string EvidenceInWords(const std::vector<std::string>& evidence);

// The choice offered while in conflict: a line that says what is asked, and
// one button's text per claimant ("信任 <MAC> (<maker>)").
struct TrustChoice {
    std::string gateway;  // dotted, as the choice is asked for
    std::string note;
    std::vector<std::string> buttons;
    std::vector<std::string> macs;  // by button

    bool operator==(const TrustChoice&) const = default;
};
TrustChoice TrustChoiceOf(const bus::GuardStatus& status);

}  // namespace wardlyn

#pragma once

// How a lift of the protection (取消保护) ended: one case each, with what
// that case knows. Callers take them apart with std::visit and Overloaded,
// so a case that a caller forgets does not compile.

#include <variant>

#include "arp/protect_result.h"
#include "platform/error.h"

namespace wardlyn::lift {

// The pins are dynamic entries again.
struct Lifted {};
// Nothing was pinned, so nothing was written; the protection is off all the
// same, and nothing is pinned on its own until the user asks again.
struct NothingPinned {};
// The kernel refused a write twice.
struct WriteFailed {
    Error error;
    // The gateway's pin is lifted and only another next hop's stays (the
    // protection is off); false: nothing was written and the protection
    // stands as it was.
    bool gatewayLifted = false;
};

}  // namespace wardlyn::lift

namespace wardlyn {

using LiftResult = std::variant<lift::Lifted, lift::NothingPinned, lift::WriteFailed>;

inline bool IsLifted(const LiftResult& result) {
    return std::holds_alternative<lift::Lifted>(result);
}

}  // namespace wardlyn

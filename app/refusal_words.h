#pragma once

// The window's words for an action that was not done: what happened and
// what the person can do about it, in the window's language. A refusal the
// person chose (the password dialog cancelled) has no words: it needs no
// box.

#include <optional>
#include <string>

#include "bus/guard_answer.h"

namespace wardlyn {

// What the person asked for, as the window names it.
enum class AskedAction { Protect, Lift, Clear, Trust };

// The message box's text for answer to action (none when the window does
// not know which action it answers), or nothing when there is nothing to
// tell: done, or dismissed.
std::optional<std::string> RefusalWords(std::optional<AskedAction> action,
                                        const bus::GuardAnswer& answer);

}  // namespace wardlyn

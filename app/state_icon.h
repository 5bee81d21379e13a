#pragma once

// The tray's picture of each state, drawn from the program's icon: as it is
// while protected, grey while not, with a red dot while under attack, with
// an amber triangle while a person must say who the gateway is.

#include <QIcon>

#include "app/state_view.h"

namespace wardlyn {

QIcon StateIcon(const QIcon& base, StateKind kind);

}  // namespace wardlyn

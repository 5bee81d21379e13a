#pragma once

// The tray's picture of each state, drawn from the program's icon: as it is
// while protected, grey while not, with a red dot while under attack, with
// an amber triangle while a person must say who the gateway is.

#include <QColor>
#include <QIcon>
#include <QPalette>

#include "app/state_view.h"

namespace wardlyn {

QIcon StateIcon(const QIcon& base, StateKind kind);

// The state line's colour on that palette: green while protected, red under
// attack, amber in a conflict, each dark on a light window and light on a
// dark one (a contrast of at least 4.5 to 1); invalid while not protected,
// which keeps the palette's own text colour. The words say the same.
QColor StateTextColour(StateKind kind, const QPalette& palette);

}  // namespace wardlyn

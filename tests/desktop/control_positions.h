#pragma once

// Where the main window's controls are, so the tests can point at them: the
// same dialog layer lays out the same template in this process (under Qt's
// offscreen platform, with the same fonts), and the result is taken as
// offsets from the window's top-left corner.

#include <map>

#include "tests/desktop/x_session.h"

namespace wardlyn::desktop {

// The centre of every control of the main window, by its id.
std::map<int, ScreenPoint> MainWindowControlCentres();

}  // namespace wardlyn::desktop

#pragma once

// Where the main window's controls are, so the tests can point at them: the
// same dialog layer lays out the same template in this process (under Qt's
// offscreen platform, with the same fonts), and the result is taken as
// offsets from the window's top-left corner.

#include <map>
#include <optional>
#include <string>

#include "platform/dialog_template.h"
#include "tests/desktop/x_session.h"

namespace wardlyn::desktop {

// The centre of every control of a dialog, by its id, from its corner.
std::map<int, ScreenPoint> ControlCentres(const DialogTemplate& dialog);
// The centre of every control of the main window, by its id.
std::map<int, ScreenPoint> MainWindowControlCentres();

// Where the control id is on the screen now: window is where the dialog
// starts (the program's own X window, or a compositor's output that shows
// the dialog from its corner). None when the window is gone.
std::optional<ScreenPoint> ControlOnScreen(const XSession& x, const std::string& window,
                                           const std::map<int, ScreenPoint>& centres, int id);

}  // namespace wardlyn::desktop

#pragma once

// The window modes (the main and update dialogs on Qt) live in a shared
// object that is embedded in the executable and loaded only when a window
// is opened: --headless and --list never load Qt, and the program stays one
// file, so an update replaces all of it at once.

#include "app/command_line.h"

extern "C" int wardlyn_run_desktop(int argc, char** argv, int mode, const char* updateTarget);

namespace wardlyn {

// Loads the embedded module and runs the window mode; exit status 1 with a
// message when it cannot be loaded.
int RunDesktopModule(int argc, char** argv, const CommandLine& command);

}  // namespace wardlyn

#pragma once

// In the self-updating build the window modes (the main and update dialogs
// on Qt) live in a shared object that is embedded in the executable and
// loaded only when a window is opened: --headless and --list never load Qt,
// and the program stays one file, so an update replaces all of it at once.
// The packaged build has two executables instead.

#include "app/command_line.h"

#include <string>

// The command line does not cross over: Qt sees only the program's name.
extern "C" int wardlyn_run_desktop(const char* programName, int mode, const char* updateTarget,
                                   const char* updateFolder);

// The self-updating build: RunWindow (app/window_start.h) loads the
// embedded module and runs the window mode; exit status 1 with a message
// when it cannot be loaded.

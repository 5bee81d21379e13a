#pragma once

// How `wardlyn` opens its window: the window modes run on Qt, which
// --headless, --list, --unpin and the service never load.

#include <string>

#include "app/command_line.h"

namespace wardlyn {

// Runs the window mode of command (normal or update) and returns its exit
// status; 1 with a message when the window cannot be started.
int RunWindow(const std::string& programName, const CommandLine& command);

}  // namespace wardlyn

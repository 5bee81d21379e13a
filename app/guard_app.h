#pragma once

#include "app/command_line.h"

namespace wardlyn {

// The window modes: the main dialog (normal mode) and the update dialog
// (update mode). Returns the process's exit status.
int RunDesktop(int argc, char** argv, const CommandLine& command);

}  // namespace wardlyn

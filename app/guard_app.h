#pragma once

#include "app/command_line.h"

namespace wardlyn {

// The application of the window modes: it makes the Qt application and runs
// the main dialog (normal mode) or the update dialog (update mode).
class CGuardApp {
public:
    CGuardApp(int argc, char** argv, CommandLine command);

    // Runs the mode's dialog to its end; returns the process's exit status.
    int InitInstance();

private:
    int m_argc;
    char** m_argv;
    CommandLine m_command;
};

// Builds the application and runs it: the desktop module's entry.
int RunDesktop(int argc, char** argv, const CommandLine& command);

}  // namespace wardlyn

#pragma once

#include <string>

#include "app/command_line.h"

namespace wardlyn {

// The application of the window modes: it makes the Qt application and runs
// the main dialog (normal mode) or the update dialog (update mode).
class CGuardApp {
public:
    CGuardApp(std::string programName, CommandLine command);

    // Runs the mode's dialog to its end; returns the process's exit status.
    int InitInstance();

private:
    std::string m_strProgramName;
    CommandLine m_command;
};

// Builds the application and runs it: the desktop module's entry.
int RunDesktop(const std::string& programName, const CommandLine& command);

}  // namespace wardlyn

#pragma once

// Loading the desktop module (the main and update dialogs on Qt) on demand.

#include <string>

#include "app/command_line.h"

extern "C" int wardlyn_run_desktop(int argc, char** argv, int mode, const char* updateTarget);

namespace wardlyn {

inline constexpr const char* kDesktopModuleName = "libwardlyn_desktop.so";

// Where the module is: beside the executable (the build tree), else in
// ../lib/wardlyn (an installation). Empty when neither exists.
std::string FindDesktopModule(const std::string& executablePath);

// Why the module must not be loaded, or empty. In a process with raised
// privileges the module and its folder must belong to root or to the
// executable's owner and be writable by nobody else, so that nobody else
// can put code in place of it.
std::string CheckDesktopModule(const std::string& modulePath, const std::string& executablePath);

// Loads the module and runs the window mode; exit status 1 with a message
// when it cannot be loaded.
int RunDesktopModule(int argc, char** argv, const CommandLine& command);

}  // namespace wardlyn

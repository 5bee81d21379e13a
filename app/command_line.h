#pragma once

#include <string>
#include <vector>

namespace wardlyn {

// What the command line asks for. Words beginning with "--" are our options
// and never taken for a path; any other first argument is the installed
// executable that update mode replaces.
struct CommandLine {
    enum class Mode { Normal, Update, Headless, List, Help, Version, Invalid };

    Mode mode = Mode::Normal;
    std::string updateTarget;  // Update: the first argument, unchanged
    std::string error;         // Invalid: what is wrong, for the user
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string UsageText(const std::string& programName);

}  // namespace wardlyn

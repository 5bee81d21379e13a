#pragma once

#include <string>
#include <vector>

namespace wardlyn {

// Starts program with these arguments (argv[0] is the program's path) in
// workingFolder (empty: this process's), with no shell in between: every
// argument arrives whole, blanks and quotes included. True when it started.
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder = {});

}  // namespace wardlyn

#pragma once

// The hand-off from the running program to update mode: a running
// executable is not replaced under itself, so a copy in the private
// temporary folder does the update and starts the installed program again.

#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/private_temp.h"

namespace wardlyn {

// The private folder for an update: the one named (an earlier hand-off's,
// or a test's), else one of our own. The failure's text says why there is
// none, for the log and the user.
Result<PrivateFolder> OpenUpdateFolder(const std::string& named);

struct HandOffSteps {
    // Stops what must not run beside the copy (the refresh). Called once the
    // copy is made, or failed, and before anything is started.
    std::function<void()> leave;
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder)>
        start;
    std::function<void(const char*)> debug;  // empty: the debug channel
};

// Copies program into folder as "Update.arp" (mode 0700) and starts the
// copy with its own name, the program's path and the folder's name. On
// success the copy runs and the caller ends. A failed copy is logged and
// nothing is started, so no copy left over from an earlier hand-off runs;
// a failed start (kind System) leaves the copy in the folder.
Result<void> HandOffUpdate(const std::string& program, const PrivateFolder& folder,
                           const HandOffSteps& steps);

}  // namespace wardlyn

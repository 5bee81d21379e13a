#pragma once

#include <string>

namespace wardlyn {

// Keeps other processes of the same user from attaching to this one or
// reading its memory, and leaves no core dumps: the process can change the
// network tables, so its memory is not for others to read or change.
// Returns an error text, empty on success.
std::string HardenProcessAccess();

// True in a secure-execution process (set-id or started with raised file
// capabilities), where the environment must not choose code to load.
bool IsSecureExecution();

// Removes the environment variables through which Qt would load code or
// data that the user chooses (plugin paths, platform plugin, style, ...).
// Run before the application object is made.
void DropUserChosenQtPaths();

}  // namespace wardlyn

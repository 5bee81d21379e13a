#pragma once

#include "platform/error.h"

namespace wardlyn {

// Keeps other processes of the same user from attaching to this one or
// reading its memory, and leaves no core dumps: the process can change the
// network tables, so its memory is not for others to read or change.
Result<void> HardenProcessAccess();

// True in a secure-execution process (set-id or started with raised file
// capabilities), where the environment must not choose code to load.
bool IsSecureExecution();

// In a secure-execution process, hardens it as HardenProcessAccess does
// before anything else runs. False, with the reason on standard error, when
// it could not be; true otherwise.
bool HardenIfSecureExecution();

// Closes the environment's doors to code loading in a privileged process:
// removes the variables through which Qt or a library it loads would load
// code that the user chooses (plugin folders, GL and EGL vendors and
// drivers, GTK and GIO modules, ...), keeps only the window systems' own Qt
// platforms, each named alone, keeps a D-Bus address only when it is a
// plain socket in the user's runtime folder (other transports run
// programs) and sets Qt's built-in platform theme. Run before the
// application object is made.
void DropUserChosenCodePaths();

}  // namespace wardlyn

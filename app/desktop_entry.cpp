// The entry of the desktop module: the window modes live in a library of
// their own, so that --headless and --list never load Qt.

#include "app/desktop_module.h"
#include "app/guard_app.h"

extern "C" __attribute__((visibility("default"))) int wardlyn_run_desktop(
    const char* programName, int mode, const char* updateTarget, const char* updateFolder) {
    wardlyn::CommandLine command;
    command.mode = static_cast<wardlyn::CommandLine::Mode>(mode);
    command.updateTarget = updateTarget != nullptr ? updateTarget : "";
    command.updateFolder = updateFolder != nullptr ? updateFolder : "";
    return wardlyn::RunDesktop(programName != nullptr ? programName : "wardlyn", command);
}

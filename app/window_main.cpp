// wardlyn-window: Wardlyn's window, started by `wardlyn` without arguments.
// The protection itself is the same library as the headless mode's.

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/guard_app.h"
#include "platform/process_hardening.h"

int main(int argc, char** argv) {
    // Raised capabilities (the setcap recipe): no core file and no attaching
    // by the same user, before Qt runs.
    if (!wardlyn::HardenIfSecureExecution()) return 1;
    if (argc > 1) {
        std::fputs("wardlyn-window takes no arguments: run wardlyn --help\n", stderr);
        return 2;
    }
    wardlyn::CommandLine command;
    command.mode = wardlyn::CommandLine::Mode::Normal;
    return wardlyn::RunDesktop(argc > 0 ? argv[0] : "wardlyn", command);
}

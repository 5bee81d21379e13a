#include "app/window_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/module_path.h"

namespace wardlyn {

namespace {

// The window's executable: beside this one in a build tree, else where the
// package installs it. Only a folder of the program's own is looked in.
std::string WindowExecutable() {
    const std::string self = GetModuleFileName();
    if (const auto slash = self.rfind('/'); slash != std::string::npos) {
        const std::string beside = self.substr(0, slash + 1) + "wardlyn-window";
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return WARDLYN_WINDOW_EXECUTABLE;
}

}  // namespace

// The packaged build has no update mode: the window is the normal mode, and
// it takes the place of this process with the same name.
int RunWindow(const std::string& programName, const CommandLine&) {
    const std::string window = WindowExecutable();
    char* const argv[] = {const_cast<char*>(programName.c_str()), nullptr};
    ::execv(window.c_str(), argv);
    if (errno == ENOENT) {
        std::fputs(
            "wardlyn: the window is not installed (Debian package wardlyn-desktop); "
            "`wardlyn --headless` protects the gateway without one.\n",
            stderr);
    } else {
        std::fprintf(stderr, "wardlyn: cannot start the window %s: %s\n", window.c_str(),
                     std::strerror(errno));
    }
    return 1;
}

}  // namespace wardlyn

#include "platform/process_hardening.h"

#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wardlyn {

std::string HardenProcessAccess() {
    // Not dumpable: no ptrace attach or /proc/PID/mem by the same user, no core file.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return std::string("prctl(PR_SET_DUMPABLE): ") + std::strerror(errno);
    }
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) {
        return std::string("setrlimit(RLIMIT_CORE): ") + std::strerror(errno);
    }
    return {};
}

bool IsSecureExecution() { return ::getauxval(AT_SECURE) != 0; }

void DropUserChosenQtPaths() {
    // Paths from which Qt, or the GTK theme plugin that Qt may load, would
    // load plugins and modules. Names that only pick among the system's
    // installed plugins (QT_QPA_PLATFORM) stay.
    static const char* const kVariables[] = {
        "QT_PLUGIN_PATH",  "QT_QPA_PLATFORM_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH",
        "GTK_PATH",        "GTK_MODULES",                 "GTK3_MODULES",     "GIO_EXTRA_MODULES",
        "GIO_MODULE_DIR",  "GDK_PIXBUF_MODULE_FILE",      "GTK_IM_MODULE_FILE",
    };
    for (const char* name : kVariables) ::unsetenv(name);
}

}  // namespace wardlyn

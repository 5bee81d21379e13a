#include "update/install_update.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/privileges.h"
#include "update/file_replace.h"

namespace wardlyn {

namespace {

// The file a path names at last, through any links; the path itself when it
// does not resolve (a missing file is restored where it was named).
std::string ResolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

}  // namespace

Result<void> InstallUpdate(const std::string& download, const std::string& installedPath) {
    // An installed link (/usr/local/bin/wardlyn -> /opt/wardlyn/wardlyn)
    // stays a link: the program it leads to is the one replaced, and that
    // program's mode and capabilities are the ones kept.
    const std::string installed = ResolvedPath(installedPath);
    // A plain copy drops file capabilities: the new program would silently
    // lose the right to protect the gateway.
    const auto capabilities = FileCapabilities(installed);
    if (capabilities && !HasEffectiveCapability(CAP_SETFCAP)) {
        return Fail(ErrorKind::Unsupported,
                    installed + " carries file capabilities that this update cannot set again");
    }
    if (BelongsToPackageManager(installed) || BelongsToPackageManager(installedPath)) {
        return Fail(ErrorKind::Refused, installed + " belongs to a system package");
    }

    mode_t mode = 0755;
    if (struct stat info{}; ::stat(installed.c_str(), &info) == 0) mode = info.st_mode & 07777;
    if (Result<void> replaced = ReplaceFile(download, installed, mode, capabilities); !replaced) {
        return replaced;
    }
    ::unlink(download.c_str());
    return {};
}

}  // namespace wardlyn

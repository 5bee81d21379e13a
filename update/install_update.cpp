#include "update/install_update.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/privileges.h"
#include "update/file_replace.h"

namespace wardlyn {

InstallResult InstallUpdate(const std::string& download, const std::string& installed) {
    // A plain copy drops file capabilities: the new program would silently
    // lose the right to protect the gateway.
    const auto capabilities = FileCapabilities(installed);
    if (capabilities && !HasEffectiveCapability(CAP_SETFCAP)) {
        return {InstallOutcome::ManagedElsewhere,
                installed + " carries file capabilities that this update cannot set again"};
    }
    if (BelongsToPackageManager(installed)) {
        return {InstallOutcome::ManagedElsewhere, installed + " belongs to a system package"};
    }

    mode_t mode = 0755;
    if (struct stat info {}; ::stat(installed.c_str(), &info) == 0) mode = info.st_mode & 07777;
    if (std::string problem = ReplaceFile(download, installed, mode, capabilities); !problem.empty()) {
        return {InstallOutcome::Failed, problem};
    }
    ::unlink(download.c_str());
    return {InstallOutcome::Installed, {}};
}

}  // namespace wardlyn

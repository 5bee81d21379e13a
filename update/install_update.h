#pragma once

#include <string>

namespace wardlyn {

enum class InstallOutcome {
    Installed,         // the new file is in place; the download is gone
    Failed,            // the installed file is unchanged
    PackageManaged,    // the system's packages own it
    CapabilitiesKept,  // it carries file capabilities that this process
                       // cannot set again: the new file would lose them
};

struct InstallResult {
    InstallOutcome outcome = InstallOutcome::Failed;
    std::string text;  // why, for the log
};

// Puts the downloaded executable in place of the installed one: with the
// installed file's mode (it stays executable) and, when this process may
// set them, its file capabilities; the old file stays until the new one is
// complete. A missing installed file is restored with mode 0755. When the
// installed path is a link, the file it leads to is replaced and the link
// stays.
InstallResult InstallUpdate(const std::string& download, const std::string& installed);

}  // namespace wardlyn

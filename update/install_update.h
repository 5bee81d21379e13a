#pragma once

#include <string>

#include "platform/error.h"

namespace wardlyn {

// Puts the downloaded executable in place of the installed one: with the
// installed file's mode (it stays executable) and, when this process may
// set them, its file capabilities; the old file stays until the new one is
// complete. A missing installed file is restored with mode 0755. When the
// installed path is a link, the file it leads to is replaced and the link
// stays. On success the download is gone.
//
// Nothing is changed when the update is refused: Refused when the system's
// packages own the installed file, Unsupported when it carries file
// capabilities that this process cannot set again (the new file would lose
// them). Any other failure is the replacement's, and the installed file is
// unchanged. The context says why, for the log.
Result<void> InstallUpdate(const std::string& download, const std::string& installed);

}  // namespace wardlyn

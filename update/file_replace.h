#pragma once

// Putting a file in place without a moment in which the target is missing
// or half written, and without following links planted in its folder.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/error.h"

namespace wardlyn {

// Copies source into a new file beside target (created exclusively, never
// through a link), gives it mode and, when given, the file capabilities
// blob, flushes it to disk and renames it over target. The old target stays
// whole until the rename. A failure carries the errno of the step that
// failed ("rename to /usr/bin/wardlyn: Permission denied").
Result<void> ReplaceFile(const std::string& source, const std::string& target, mode_t mode,
                         const std::optional<std::string>& capabilities = std::nullopt);

// The file's capabilities as stored ("security.capability"), none when it
// has none.
std::optional<std::string> FileCapabilities(const std::string& path);

// True when Debian's package manager lists path as one of its files.
bool BelongsToPackageManager(const std::string& path,
                             const std::string& dpkgInfoFolder = "/var/lib/dpkg/info");

}  // namespace wardlyn

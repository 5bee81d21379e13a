#pragma once

// The time that the maker's signature recorded for the last update that was
// installed, kept in the state folder: builds without a version block are
// ordered by it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace wardlyn {

// Nothing when no update was installed yet (or the record is unreadable).
std::optional<std::uint64_t> LoadInstallStamp(const std::string& stateFolder);

Result<void> SaveInstallStamp(const std::string& stateFolder, std::uint64_t signedTime);

}  // namespace wardlyn

#pragma once

// Finds a resource in a Windows PE file (PE32 or PE32+) by walking the
// resource directory that the optional header points to.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/version_file.h"

namespace wardlyn {

inline constexpr std::uint32_t RT_VERSION = 16;

bool IsPeCandidate(std::span<const std::uint8_t> start);

// The first maxSize bytes (or fewer) of the first resource of type id, in
// its first name and first language; nothing when there is none.
std::optional<std::vector<std::uint8_t>> ReadPeResource(const VersionFile& file, std::uint32_t type,
                                                        std::uint64_t maxSize);

}  // namespace wardlyn

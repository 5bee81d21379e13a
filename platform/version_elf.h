#pragma once

// Finds a named section in an ELF file of the host's byte order, 32- or
// 64-bit, from the section headers alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/version_file.h"

namespace wardlyn {

bool IsElfFile(std::span<const std::uint8_t> start);

// The first maxSize bytes (or fewer) of the section called name; nothing when
// the file has no such section with contents inside the file.
std::optional<std::vector<std::uint8_t>> ReadElfSection(const VersionFile& file,
                                                        std::string_view name,
                                                        std::uint64_t maxSize);

}  // namespace wardlyn

#pragma once

// Writes VS_VERSIONINFO trees, as a resource compiler does: the build writes
// the executable's own block with it, and tests write the blocks they read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/version_api.h"

namespace wardlyn {

struct VersionEntry {
    std::u16string key;
    std::uint16_t type = VS_VALUE_BINARY;
    std::vector<std::uint8_t> value;  // as stored; a text in UTF-16LE with its terminator
    std::uint16_t valueLength = 0;    // bytes of a binary value, UTF-16 units of a text
    std::vector<VersionEntry> children;
};

VersionEntry BinaryEntry(std::u16string key, std::vector<std::uint8_t> value,
                         std::vector<VersionEntry> children = {});
VersionEntry TextEntry(std::u16string key, const std::u16string& text);
VersionEntry FixedInfoRoot(const VS_FIXEDFILEINFO& info, std::vector<VersionEntry> children);

// One string table, "StringFileInfo" holds these.
VersionEntry StringTable(std::u16string name, std::vector<VersionEntry> strings);
VersionEntry StringFileInfo(std::vector<VersionEntry> tables);
// "VarFileInfo" with a "Translation" of (language, code page) pairs.
VersionEntry VarFileInfo(const std::vector<std::uint32_t>& translations);

// The bytes of entry and its children; nothing when a length does not fit
// its 16-bit field.
std::optional<std::vector<std::uint8_t>> WriteVersionBlock(const VersionEntry& entry);

}  // namespace wardlyn

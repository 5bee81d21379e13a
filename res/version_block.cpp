#include "res/version_block.h"

#include <utility>

namespace wardlyn {
namespace {

constexpr std::size_t kMaxLength = 0xFFFF;

void AppendLe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    AppendLe16(out, value & 0xFFFF);
    AppendLe16(out, value >> 16);
}

void AppendUtf16(std::vector<std::uint8_t>& out, const std::u16string& text) {
    for (const char16_t unit : text) AppendLe16(out, unit);
    AppendLe16(out, 0);
}

void PadTo4(std::vector<std::uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

bool Append(std::vector<std::uint8_t>& out, const VersionEntry& entry) {
    const std::size_t start = out.size();
    AppendLe16(out, 0);  // wLength, known at the end
    AppendLe16(out, entry.valueLength);
    AppendLe16(out, entry.type);
    AppendUtf16(out, entry.key);
    PadTo4(out);
    out.insert(out.end(), entry.value.begin(), entry.value.end());
    for (const VersionEntry& child : entry.children) {
        PadTo4(out);
        if (!Append(out, child)) return false;
    }
    // wLength leaves out the padding that aligns whatever follows.
    const std::size_t length = out.size() - start;
    if (length > kMaxLength) return false;
    out[start] = static_cast<std::uint8_t>(length);
    out[start + 1] = static_cast<std::uint8_t>(length >> 8);
    return true;
}

}  // namespace

VersionEntry BinaryEntry(std::u16string key, std::vector<std::uint8_t> value,
                         std::vector<VersionEntry> children) {
    VersionEntry entry;
    entry.key = std::move(key);
    entry.valueLength = static_cast<std::uint16_t>(value.size());
    entry.value = std::move(value);
    entry.children = std::move(children);
    return entry;
}

VersionEntry TextEntry(std::u16string key, const std::u16string& text) {
    VersionEntry entry;
    entry.key = std::move(key);
    entry.type = VS_VALUE_TEXT;
    AppendUtf16(entry.value, text);
    entry.valueLength = static_cast<std::uint16_t>(text.size() + 1);
    return entry;
}

VersionEntry FixedInfoRoot(const VS_FIXEDFILEINFO& info, std::vector<VersionEntry> children) {
    std::vector<std::uint8_t> value;
    for (const std::uint32_t field :
         {info.dwSignature, info.dwStrucVersion, info.dwFileVersionMS, info.dwFileVersionLS,
          info.dwProductVersionMS, info.dwProductVersionLS, info.dwFileFlagsMask, info.dwFileFlags,
          info.dwFileOS, info.dwFileType, info.dwFileSubtype, info.dwFileDateMS,
          info.dwFileDateLS}) {
        AppendLe32(value, field);
    }
    return BinaryEntry(u"VS_VERSION_INFO", std::move(value), std::move(children));
}

VersionEntry StringTable(std::u16string name, std::vector<VersionEntry> strings) {
    VersionEntry table = BinaryEntry(std::move(name), {}, std::move(strings));
    table.type = VS_VALUE_TEXT;  // as resource compilers mark tables
    return table;
}

VersionEntry StringFileInfo(std::vector<VersionEntry> tables) {
    VersionEntry info = BinaryEntry(u"StringFileInfo", {}, std::move(tables));
    info.type = VS_VALUE_TEXT;
    return info;
}

VersionEntry VarFileInfo(const std::vector<std::uint32_t>& translations) {
    std::vector<std::uint8_t> value;
    for (const std::uint32_t translation : translations) AppendLe32(value, translation);
    VersionEntry info = BinaryEntry(u"VarFileInfo", {}, {BinaryEntry(u"Translation", value)});
    info.type = VS_VALUE_TEXT;
    return info;
}

std::optional<std::vector<std::uint8_t>> WriteVersionBlock(const VersionEntry& entry) {
    std::vector<std::uint8_t> out;
    if (!Append(out, entry)) return std::nullopt;
    return out;
}

}  // namespace wardlyn

#include "app/version_info_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "platform/version_bytes.h"

namespace wardlyn {
namespace {

struct StringKey {
    const char* key;
    std::string CVersionInfoReader::*member;
};

// Read in this order.
constexpr StringKey kStringKeys[] = {
    {"CompanyName", &CVersionInfoReader::m_strCompanyName},
    {"FileDescription", &CVersionInfoReader::m_strFileDescription},
    {"FileVersion", &CVersionInfoReader::m_strFileVersion},
    {"InternalName", &CVersionInfoReader::m_strInternalName},
    {"LegalCopyright", &CVersionInfoReader::m_strLegalCopyright},
    {"OriginalFileName", &CVersionInfoReader::m_strOriginalFileName},
    {"ProductName", &CVersionInfoReader::m_strProductName},
    {"ProductVersion", &CVersionInfoReader::m_strProductVersion},
    {"Comments", &CVersionInfoReader::m_strComments},
    {"LegalTrademarks", &CVersionInfoReader::m_strLegalTrademarks},
    {"PrivateBuild", &CVersionInfoReader::m_strPrivateBuild},
    {"SpecialBuild", &CVersionInfoReader::m_strSpecialBuild},
};

constexpr std::size_t kTranslationSize = 4;
constexpr std::uint16_t kLanguageNeutral = 0x00;
constexpr std::uint16_t kLanguageEnglish = 0x09;

std::optional<std::uint32_t> HexNumber(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

// Without a translation table we take the first string table's own name,
// eight hex digits of language and code page, so its strings can still be
// read.
std::optional<std::uint32_t> FirstStringTableTranslation(const void* block) {
    const auto name = VerQueryFirstChildKey(block, "\\StringFileInfo");
    if (!name || name->size() != 8) return std::nullopt;
    const auto language = HexNumber(std::string_view(*name).substr(0, 4));
    const auto codePage = HexNumber(std::string_view(*name).substr(4));
    if (!language || !codePage) return std::nullopt;
    return *codePage << 16 | *language;
}

}  // namespace

CVersionInfoReader::CVersionInfoReader() : m_fixedInfo{} {
    CVersionInfoReader::Clear();
}

void CVersionInfoReader::Clear() {
    m_fixedInfo = VS_FIXEDFILEINFO{};
    for (const StringKey& key : kStringKeys) (this->*key.member).clear();
}

bool CVersionInfoReader::Read(const char* path) {
    Clear();
    std::uint32_t handle = 0;
    const std::uint32_t size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return false;
    const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size]);
    if (!block) return false;
    if (!GetFileVersionInfoA(path, handle, size, block.get())) return false;

    ReadFixedInfo(block.get());
    std::uint32_t translation = 0;
    if (ChooseTranslation(block.get(), &translation)) ReadStrings(block.get(), translation);
    return true;
}

bool CVersionInfoReader::MatchTranslation(const void* table, unsigned sizeBytes, std::uint16_t lang,
                                          bool allowPrimary, std::uint32_t* translation) const {
    if (table == nullptr || translation == nullptr) return false;
    const std::span entries(static_cast<const std::uint8_t*>(table), sizeBytes);
    const auto find = [&](std::uint32_t mask) {
        for (std::size_t at = 0; at + kTranslationSize <= entries.size(); at += kTranslationSize) {
            const std::uint32_t entry = LoadLe32(entries, at);
            if ((entry & mask) == (lang & mask)) {
                *translation = entry;
                return true;
            }
        }
        return false;
    };
    // The second walk compares the primary language alone, so Chinese of
    // one region finds the table's Chinese of another.
    return find(0xFFFF) || (allowPrimary && find(0xFF));
}

void CVersionInfoReader::ReadFixedInfo(const void* block) {
    void* value = nullptr;
    unsigned length = 0;
    if (!VerQueryValueA(block, "\\", &value, &length)) return;
    if (length != sizeof(VS_FIXEDFILEINFO)) return;
    // The block is little-endian whatever the host is.
    const std::span bytes(static_cast<const std::uint8_t*>(value), length);
    std::uint32_t fields[sizeof(VS_FIXEDFILEINFO) / 4];
    for (std::size_t i = 0; i < std::size(fields); ++i) fields[i] = LoadLe32(bytes, 4 * i);
    std::memcpy(&m_fixedInfo, fields, sizeof(m_fixedInfo));
}

bool CVersionInfoReader::ChooseTranslation(const void* block, std::uint32_t* translation) const {
    void* table = nullptr;
    unsigned size = 0;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", &table, &size)) table = nullptr;

    const std::uint16_t user = GetUserDefaultLangID();
    if (MatchTranslation(table, size, user, false, translation) ||
        MatchTranslation(table, size, user, true, translation) ||
        MatchTranslation(table, size, kLanguageNeutral, true, translation) ||
        MatchTranslation(table, size, kLanguageEnglish, true, translation)) {
        return true;
    }
    if (table != nullptr && size >= kTranslationSize) {
        *translation = LoadLe32(std::span(static_cast<const std::uint8_t*>(table), size), 0);
        return true;
    }
    const auto fallback = FirstStringTableTranslation(block);
    if (fallback) *translation = *fallback;
    return fallback.has_value();
}

void CVersionInfoReader::ReadStrings(const void* block, std::uint32_t translation) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "\\StringFileInfo\\%04X%04X\\", translation & 0xFFFFu,
                  translation >> 16);
    for (const StringKey& key : kStringKeys) {
        const std::string path = std::string(prefix) + key.key;
        void* value = nullptr;
        unsigned length = 0;
        if (!VerQueryValueA(block, path.c_str(), &value, &length)) continue;
        const auto* text = static_cast<const char*>(value);
        (this->*key.member).assign(text, ::strnlen(text, length));
    }
}

std::string CaptionVersionOf(const char* path) {
    CVersionInfoReader reader;
    std::string version = "0.0.0.0";
    if (reader.Read(path) && !reader.GetFileVersionString().empty()) {
        version = reader.GetFileVersionString();
    }
    std::replace(version.begin(), version.end(), ',', '.');
    std::erase(version, ' ');
    return version;
}

}  // namespace wardlyn

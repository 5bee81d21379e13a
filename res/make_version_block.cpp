// Writes the executable's version block from the project version: a C++
// source that puts the block into its own ELF section, and optionally the raw
// block beside it. Usage:
//   make_version_block MAJOR MINOR PATCH BUILD OUT.cpp [OUT.bin]

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "res/version_block.h"

namespace wardlyn {
namespace {

using VersionNumbers = std::array<std::uint16_t, 4>;

// The string table of the Chinese (PRC) build, named with lower-case digits
// as the original resource compiler wrote it, and its translation.
constexpr std::u16string_view kStringTableName = u"080403a8";
constexpr std::uint32_t kTranslation = 0x03A8u << 16 | 0x0804u;

std::optional<std::uint16_t> ParseNumber(std::string_view text) {
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "1, 0, 0, 7": the form the caption turns into "1.0.0.7".
std::u16string VersionText(const VersionNumbers& numbers) {
    std::u16string text;
    for (const std::uint16_t number : numbers) {
        if (!text.empty()) text += u", ";
        for (const char digit : std::to_string(number)) text += static_cast<char16_t>(digit);
    }
    return text;
}

VS_FIXEDFILEINFO FixedInfo(const VersionNumbers& n) {
    VS_FIXEDFILEINFO info{};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = static_cast<std::uint32_t>(n[0]) << 16 | n[1];
    info.dwFileVersionLS = static_cast<std::uint32_t>(n[2]) << 16 | n[3];
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    info.dwFileOS = VOS_UNKNOWN;  // Windows has no value for Linux
    info.dwFileType = VFT_APP;
    return info;
}

VersionEntry ProductBlock(const VersionNumbers& numbers) {
    const std::u16string version = VersionText(numbers);
    return FixedInfoRoot(
        FixedInfo(numbers),
        {StringFileInfo({StringTable(std::u16string(kStringTableName),
                                     {
                                         TextEntry(u"CompanyName", u"Tarnbrook"),
                                         TextEntry(u"FileDescription", u"Wardlyn"),
                                         TextEntry(u"FileVersion", version),
                                         TextEntry(u"InternalName", u"Wardlyn"),
                                         TextEntry(u"LegalCopyright", u"版权所有 (C) Tarnbrook"),
                                         TextEntry(u"OriginalFilename", u"wardlyn"),
                                         TextEntry(u"ProductName", u"Wardlyn"),
                                         TextEntry(u"ProductVersion", version),
                                     })}),
         VarFileInfo({kTranslation})});
}

// Top-level asm keeps the sanitizers from padding the bytes, and the section
// is allocated so it sits in the loaded image as well as in the file.
std::string SourceText(const std::vector<std::uint8_t>& block) {
    std::string text = "// Written by make_version_block from the project version. Do not edit.\n";
    text += R"(asm(".pushsection )" + std::string(kVersionSectionName) + R"(,\"a\",@progbits\n")";
    text += "\n";
    text += R"(    ".balign 4\n")";
    text += "\n";
    for (std::size_t at = 0; at < block.size(); at += 16) {
        text += R"(    ".byte )";
        for (std::size_t i = at; i < block.size() && i < at + 16; ++i) {
            if (i != at) text += ',';
            text += std::to_string(block[i]);
        }
        text += R"(\n")";
        text += "\n";
    }
    text += R"(    ".popsection\n");)";
    text += "\n";
    return text;
}

bool WriteFile(const char* path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

int Run(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fputs("usage: make_version_block MAJOR MINOR PATCH BUILD OUT.cpp [OUT.bin]\n", stderr);
        return 2;
    }
    VersionNumbers numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto number = ParseNumber(argv[i + 1]);
        if (!number) {
            std::fprintf(stderr, "make_version_block: not a 16-bit number: %s\n", argv[i + 1]);
            return 2;
        }
        numbers[i] = *number;
    }
    const auto block = WriteVersionBlock(ProductBlock(numbers));
    if (!block) {
        std::fputs("make_version_block: the block does not fit 64 KiB\n", stderr);
        return 1;
    }
    const std::string_view raw(reinterpret_cast<const char*>(block->data()), block->size());
    if (!WriteFile(argv[5], SourceText(*block)) || (argc == 7 && !WriteFile(argv[6], raw))) {
        std::perror("make_version_block");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace wardlyn

int main(int argc, char** argv) {
    return wardlyn::Run(argc, argv);
}

/*
 * Keeps one unsigned number in a small text file, as decimal digits and a newline.
 */
#include "update/install_stamp.h"

#include <charconv>

#include "platform/posix/small_file.h"

namespace wardlyn {

namespace {

constexpr const char* kFileName = "/update-timestamp";
// The longest record, 20 digits and a newline, takes 21 bytes.
constexpr std::size_t kMaxBytes = 64;

}  // namespace

std::optional<std::uint64_t> LoadInstallStamp(const std::string& stateFolder) {
    if (stateFolder.empty()) return std::nullopt;
    const auto text = ReadSmallFile(stateFolder + kFileName, kMaxBytes);
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    if (text->ends_with('\n')) --end;
    const auto [last, error] = std::from_chars(text->data(), end, value);
    // The digits must fill the text up to the optional newline: "12\n" gives 12, while "12x", an
    // empty text or an overflowing number gives nothing.
    if (error != std::errc{} || last != end || last == text->data()) return std::nullopt;
    return value;
}

Result<void> SaveInstallStamp(const std::string& stateFolder, std::uint64_t signedTime) {
    return WriteFileAtomically(stateFolder + kFileName, std::to_string(signedTime) + "\n");
}

}  // namespace wardlyn

#pragma once

// Reading back what nft lists of our own tables: the counters that a rule's
// line carries, and the numbers in its comment.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wardlyn {

// The number that follows key in line, none when key or the number is missing.
inline std::optional<std::uint64_t> NumberAfter(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* first = line.data() + at + key.size();
    const char* last = line.data() + line.size();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end == first) return std::nullopt;
    return value;
}

}  // namespace wardlyn

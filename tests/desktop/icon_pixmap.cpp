#include "tests/desktop/icon_pixmap.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace wardlyn::desktop {

// By hand, not by std::regex: a picture's bytes are thousands of words,
// more than its recursive matcher has stack for.
std::map<int, std::vector<std::uint8_t>> IconPixmapsOf(const std::string& printed) {
    constexpr std::string_view kInt = "int32 ";
    constexpr std::string_view kBytes = "array of bytes [";
    std::map<int, std::vector<std::uint8_t>> pictures;
    std::size_t at = 0;
    while ((at = printed.find(kInt, at)) != std::string::npos) {
        const std::size_t second = printed.find(kInt, at + kInt.size());
        const std::size_t bytesAt = printed.find(kBytes, at);
        const std::size_t end = printed.find(']', bytesAt);
        if (second == std::string::npos || bytesAt == std::string::npos || end == std::string::npos)
            break;
        const int width = std::atoi(printed.c_str() + at + kInt.size());
        const int height = std::atoi(printed.c_str() + second + kInt.size());
        std::vector<std::uint8_t> bytes;
        std::istringstream hex(
            printed.substr(bytesAt + kBytes.size(), end - bytesAt - kBytes.size()));
        for (std::string word; hex >> word;) {
            bytes.push_back(static_cast<std::uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
        }
        if (width == height && width > 0 &&
            bytes.size() ==
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
            pictures[width] = std::move(bytes);
        }
        at = end;
    }
    return pictures;
}

int VisiblyDifferentPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()) / 4);
    int count = 0;
    for (std::size_t at = 0; at + 4 <= a.size(); at += 4) {
        int distance = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            distance = std::max(distance, std::abs(a[i] - b[i]));
        if (distance > 64) ++count;
    }
    return count;
}

}  // namespace wardlyn::desktop

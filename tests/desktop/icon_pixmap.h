#pragma once

// A StatusNotifierItem's IconPixmap property as dbus-send prints it, read
// back into its pictures: one ARGB32 picture (network byte order) per size.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wardlyn::desktop {

// By width; a picture that is not square is left out.
std::map<int, std::vector<std::uint8_t>> IconPixmapsOf(const std::string& printed);

// Pixels (4 bytes each) in which two pictures of one size differ by more
// than an eye misses; every pixel when their sizes differ.
int VisiblyDifferentPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace wardlyn::desktop

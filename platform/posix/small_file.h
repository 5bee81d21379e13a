#pragma once

// Small files read and written whole: settings and state the program keeps.

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace wardlyn {

// Reads a small text file whole: at most maxBytes, else TooLarge.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

// Replaces path's contents with text in one rename, so a reader sees the old
// file or the new one, never a part (mode 0600).
Result<void> WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace wardlyn

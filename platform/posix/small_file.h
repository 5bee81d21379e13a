#pragma once

// Small files read and written whole: settings and state the program keeps.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace wardlyn {

// Reads a small text file whole: at most maxBytes, else TooLarge.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

// Replaces path's contents with text in one rename, so a reader sees the old
// file or the new one, never a part. The new file is written as path.new,
// never through a link, and gets mode. On failure the old file stays.
Result<void> WriteFileAtomically(const std::string& path, const std::string& text,
                                 mode_t mode = 0600);

}  // namespace wardlyn

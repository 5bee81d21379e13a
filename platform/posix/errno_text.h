#pragma once

#include <string>
#include <string_view>

namespace wardlyn {

// "open /tmp/x: No such file or directory": what was done to which file, and
// what errnum says about why it failed.
std::string ErrnoText(std::string_view operation, const std::string& path, int errnum);

}  // namespace wardlyn

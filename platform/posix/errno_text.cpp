#include "platform/posix/errno_text.h"

#include <system_error>

namespace wardlyn {

std::string ErrnoText(std::string_view operation, const std::string& path, int errnum) {
    return std::string(operation) + " " + path + ": " + std::generic_category().message(errnum);
}

}  // namespace wardlyn

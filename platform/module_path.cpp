#include "platform/module_path.h"

#include <unistd.h>

#include <array>

namespace wardlyn {

std::string GetModuleFileName() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace wardlyn

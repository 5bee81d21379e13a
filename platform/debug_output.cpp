#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wardlyn {

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    const char* next = text;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere to report a lost debug line
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace wardlyn

#include "platform/debug_output.h"

#include <unistd.h>

#include <cstring>

#include "platform/posix/retry_on_eintr.h"

namespace wardlyn {

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    const char* next = text;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = RetryOnEintr([&] { return ::write(STDERR_FILENO, next, left); });
        if (written <= 0) return;  // nowhere to report a lost debug line
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace wardlyn

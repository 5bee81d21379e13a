#pragma once

#include <cerrno>

namespace wardlyn {

// Calls f again for as long as it fails with EINTR: a signal that lands in a
// system call says nothing about the call itself. f returns what the call
// returns (-1 and errno on failure); the first other result is passed on.
template <class F>
auto RetryOnEintr(F f) -> decltype(f()) {
    for (;;) {
        const auto result = f();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

}  // namespace wardlyn

#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/headless_guard.h"
#include "platform/debug_output.h"
#include "platform/service_notify.h"

namespace wardlyn {

namespace {

using Clock = std::chrono::steady_clock;

// SIGINT and SIGTERM arrive as readable data instead of interrupting the
// netlink calls half-way.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigprocmask(SIG_BLOCK, &m_set, &m_previous);
        m_fd = signalfd(-1, &m_set, SFD_CLOEXEC);
    }
    ~StopSignals() {
        if (m_fd >= 0) close(m_fd);
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Valid() const { return m_fd >= 0; }

    // Waits until the deadline or a stop signal; true when a signal came.
    bool WaitUntil(Clock::time_point deadline) const {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{m_fd, POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (ready == 0) return false;
            signalfd_siginfo info{};
            return read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
        }
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
    int m_fd = -1;
};

}  // namespace

int RunHeadless(IIpHelper& ipHelper, std::chrono::milliseconds refreshPeriod) {
    StopSignals signals;
    if (!signals.Valid()) {
        std::perror("signalfd");
        return 1;
    }

    GatewayGuard guard(ipHelper, OutputDebugStringA);
    HeadlessGuard headless(guard, OutputDebugStringA);
    // A service is ready once the first try has ended, pinned or not.
    NotifyServiceReady(headless.Start() ? "Protecting the default gateway"
                                        : "Not protecting: see the journal for why");

    auto nextTick = Clock::now() + refreshPeriod;
    while (!signals.WaitUntil(nextTick)) {
        headless.Tick();
        // Ticks keep their rhythm; after a long stall the next one comes at once.
        nextTick = std::max(nextTick + refreshPeriod, Clock::now());
    }
    headless.Stop();
    return 0;
}

}  // namespace wardlyn

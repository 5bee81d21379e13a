#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "app/headless_guard.h"
#include "app/service_reporter.h"
#include "platform/debug_output.h"
#include "platform/journal.h"
#include "platform/posix/unique_fd.h"
#include "platform/service_notify.h"

namespace wardlyn {

namespace {

using Clock = std::chrono::steady_clock;

// SIGINT, SIGTERM, SIGHUP (an ssh session hung up) and SIGQUIT arrive as
// readable data instead of interrupting the netlink calls half-way; each
// ends the program as SIGTERM does, lifting its pins.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGHUP);
        sigaddset(&m_set, SIGQUIT);
        sigprocmask(SIG_BLOCK, &m_set, &m_previous);
        m_fd = UniqueFd(signalfd(-1, &m_set, SFD_CLOEXEC));
    }
    ~StopSignals() {
        m_fd = UniqueFd();
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Valid() const { return m_fd.Valid(); }

    int Fd() const { return m_fd.Get(); }

    // Takes a queued signal; true when one was there.
    bool Take() const {
        signalfd_siginfo info{};
        return read(m_fd.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
    UniqueFd m_fd;
};

enum class Wake { Tick, Events, Answers, Stop };

// Waits until the tick, a stop signal, network events, or the answers to an
// open question (or its deadline): the one event loop of the headless mode.
// Without an event source only the tick, the question and the signals wake it.
Wake WaitUntil(const StopSignals& signals, const INetworkEvents* events,
               const IArpQuestion* question, Clock::time_point tick) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (question && now >= question->Deadline()) return Wake::Answers;
        if (now >= tick) return Wake::Tick;
        const Clock::time_point deadline = question ? std::min(tick, question->Deadline()) : tick;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd entries[3] = {{signals.Fd(), POLLIN, 0},
                             {events ? events->Fd() : -1, POLLIN, 0},
                             {question ? question->Fd() : -1, POLLIN, 0}};
        const int ready = poll(entries, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return Wake::Tick;
        if (ready <= 0) continue;  // a signal, or a deadline: the next turn says which
        if ((entries[0].revents & POLLIN) != 0 && signals.Take()) return Wake::Stop;
        // A removed pin is written back before answers are read.
        if (entries[1].revents != 0) return Wake::Events;
        if (entries[2].revents != 0) return Wake::Answers;
    }
}

}  // namespace

int RunHeadless(IIpHelper& ipHelper, const EventSourceOpener& openEvents,
                IForgedAnswerWatch* attackWatch, const std::string& metricsFile,
                std::chrono::milliseconds refreshPeriod, GatewayKnowledge* knowledge,
                bool leavePins) {
    StopSignals signals;
    if (!signals.Valid()) {
        std::perror("signalfd");
        return 1;
    }

    GatewayGuard guard(ipHelper, OutputDebugStringA);
    guard.SetKnowledge(knowledge);
    HeadlessGuard headless(guard, OutputDebugStringA);
    headless.SetAttackWatch(attackWatch);
    // Under systemd the journal gets each change as a structured entry.
    ServiceReporter reporter(metricsFile, StderrIsJournal(), OutputDebugStringA);
    headless.SetEventSink(
        [&reporter](const ProtectionEvent& event) { return reporter.OnEvent(event); });
    if (const auto checked = reporter.CheckMetricsFile(); !checked) {
        std::fprintf(stderr, "wardlyn: cannot write the metrics file %s: %s\n", metricsFile.c_str(),
                     checked.error().Describe().c_str());
        return 1;
    }
    const auto report = [&] { reporter.Update(headless.Keeper(), guard); };
    // Subscribed before the start's steps, so no change slips between them.
    auto events = openEvents ? openEvents() : Result<std::unique_ptr<INetworkEvents>>{};
    if (!events) {
        OutputDebugStringA(("Cannot watch network events (" + events.error().Describe() +
                            "); the table is checked every tick only\n")
                               .c_str());
    }
    INetworkEvents* source = events ? events->get() : nullptr;
    headless.Start();
    report();
    // A service is ready once the first try has ended, pinned or not: the
    // loop runs meanwhile, so that the network's events are not kept waiting.
    bool ready = false;
    const auto readyOnceAnswered = [&] {
        if (ready || headless.Keeper().Question() != nullptr) return;
        ready = true;
        NotifyServiceReady(headless.Keeper().Describe());
    };
    readyOnceAnswered();

    auto nextTick = Clock::now() + refreshPeriod;
    for (;;) {
        const Wake wake = WaitUntil(signals, source, headless.Keeper().Question(), nextTick);
        if (wake == Wake::Stop) break;
        if (wake == Wake::Answers) {
            headless.ContinueAsking();
            report();
            readyOnceAnswered();
            continue;
        }
        if (wake == Wake::Events) {
            auto batch = source->Read();
            if (batch) {
                headless.OnEvents(*batch);
                report();
                readyOnceAnswered();
            } else {
                OutputDebugStringA(
                    ("Network events lost: " + batch.error().Describe() + "\n").c_str());
                source = nullptr;
            }
            continue;
        }
        headless.Tick();
        report();
        readyOnceAnswered();
        NotifyServiceAlive();
        // Ticks keep their rhythm; after a long stall the next one comes at once.
        nextTick = std::max(nextTick + refreshPeriod, Clock::now());
    }
    if (leavePins) {
        headless.HandOver();
    } else {
        headless.Stop();
    }
    report();
    return 0;
}

}  // namespace wardlyn

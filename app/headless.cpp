#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "app/headless_guard.h"
#include "app/known_command.h"
#include "app/protection_events.h"
#include "app/service_reporter.h"
#include "arp/address_text.h"
#include "bus/guard_service_bus.h"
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

// What is ready at one wake of the loop.
struct Ready {
    bool stop = false;
    bool events = false;
    const IArpQuestion* answers = nullptr;  // the question whose answers came, or whose time is up
    bool bus = false;
};

// Waits until the tick, a stop signal, network events, the answers to an
// open question (or its deadline), or the bus's work: the one event loop of
// the headless mode. A source that is not there does not wake it. A bus
// with work left (busBusy, or a deadline of now) makes the wait return at
// once, but everything else that is ready is reported at the same wake, so
// that the loop serves it first.
Ready WaitUntil(const StopSignals& signals, const INetworkEvents* events,
                const IArpQuestion* question, const bus::GuardServiceBus* bus, bool busBusy,
                Clock::time_point tick) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> busDeadline;
        if (bus) busDeadline = bus->Deadline();
        const bool busDue = bus && (busBusy || (busDeadline && now >= *busDeadline));
        const bool questionDue = question && now >= question->Deadline();
        Clock::time_point deadline = question ? std::min(tick, question->Deadline()) : tick;
        if (busDeadline) deadline = std::min(deadline, *busDeadline);
        const bool due = busDue || questionDue || now >= tick;
        const auto left = due ? std::chrono::milliseconds(0)
                              : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd entries[4] = {{signals.Fd(), POLLIN, 0},
                             {events ? events->Fd() : -1, POLLIN, 0},
                             {question ? question->Fd() : -1, POLLIN, 0},
                             {bus ? bus->Fd() : -1, bus ? bus->Events() : short{0}, 0}};
        const int ready = poll(entries, 4, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return {};  // the tick, when due, still comes
        Ready wake;
        if (ready > 0 && (entries[0].revents & POLLIN) != 0 && signals.Take()) wake.stop = true;
        wake.events = ready > 0 && entries[1].revents != 0;
        if (questionDue || (ready > 0 && entries[2].revents != 0)) wake.answers = question;
        wake.bus = busDue || (ready > 0 && entries[3].revents != 0);
        if (wake.stop || wake.events || wake.answers || wake.bus || Clock::now() >= tick) {
            return wake;
        }
        // A signal, or a deadline: the next turn says which.
    }
}

}  // namespace

int RunHeadless(IIpHelper& ipHelper, const EventSourceOpener& openEvents,
                const HeadlessOptions& options) {
    StopSignals signals;
    if (!signals.Valid()) {
        std::perror("signalfd");
        return 1;
    }

    const GatewayGuard::DebugSink debug = ServiceDebugSink(StderrIsJournal());
    GatewayGuard guard(ipHelper, debug);
    HeadlessGuard headless(guard, debug);
    headless.SetKnowledge(options.knowledge);
    headless.SetAttackWatch(options.attackWatch);
    headless.SetOwnerProbe(options.ownerProbe);
    headless.SetArpFilter(options.arpFilter);
    // Under systemd the journal gets each change as a structured entry.
    ServiceReporter reporter(options.metricsFile, StderrIsJournal(), OutputDebugStringA);
    headless.SetEventSink(
        [&reporter](const ProtectionEvent& event) { return reporter.OnEvent(event); });
    if (const auto checked = reporter.CheckMetricsFile(); !checked) {
        std::fprintf(stderr, "wardlyn: cannot write the metrics file %s: %s\n",
                     options.metricsFile.c_str(), checked.error().Describe().c_str());
        return 1;
    }
    // The windows' way to the protection; without it the service protects
    // all the same, and says why the windows cannot reach it.
    std::unique_ptr<bus::GuardServiceBus> bus;
    if (options.offerBus) {
        bus::GuardServiceBus::Actions actions{
            .protect = [&]() -> Result<void> {
                headless.Protect();
                return {};
            },
            .lift = [&] { return headless.Lift(); },
            .clear = [&] { return headless.Clear(); },
            .trust = [&](std::uint32_t address,
                         const MacAddress& mac) { return headless.Trust(address, mac); },
            .forget = [&](std::uint32_t address,
                          const MacAddress& mac) { return headless.Forget(address, mac); },
            .listKnown = [&] { return KnownRows(options.knowledge); },
        };
        const auto log = [](const std::string& line) {
            OutputDebugStringA(("Wardlyn: " + line + "\n").c_str());
        };
        auto opened = bus::GuardServiceBus::Open(std::move(actions), log);
        if (opened) {
            bus = std::move(*opened);
        } else {
            OutputDebugStringA(("Wardlyn: the windows cannot reach the service: " +
                                opened.error().Describe() + "\n")
                                   .c_str());
        }
    }
    const auto report = [&] {
        reporter.Update(headless.Keeper(), guard);
        if (bus) bus->Publish(StatusOf(headless.Keeper(), guard));
    };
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
        NotifyServiceReady(WithColonMacs(headless.Keeper().Describe()));
    };
    readyOnceAnswered();

    // Each wake serves, in this order: a stop, the network's events (a
    // removed pin is written back before anything else is done), the
    // answers to the open question, the tick when due (which tells the
    // watchdog the loop is alive), and last one bounded batch of the bus's
    // work. However much the bus carries, the pin waits at most for one
    // batch, and the tick is never put off by it.
    auto nextTick = Clock::now() + options.refreshPeriod;
    bool busBusy = false;
    for (;;) {
        const Ready wake =
            WaitUntil(signals, source, headless.Keeper().Question(), bus.get(), busBusy, nextTick);
        if (wake.stop) break;
        if (wake.events) {
            auto batch = source->Read();
            if (batch) {
                headless.OnEvents(*batch);
                report();
            } else {
                OutputDebugStringA(
                    ("Network events lost: " + batch.error().Describe() + "\n").c_str());
                source = nullptr;
            }
        }
        // The events may have closed the question, or opened another one.
        if (wake.answers && wake.answers == headless.Keeper().Question()) {
            headless.ContinueAsking();
            report();
        }
        if (Clock::now() >= nextTick) {
            headless.Tick();
            report();
            NotifyServiceAlive();
            // Ticks keep their rhythm; after a long stall the next one comes at once.
            nextTick = std::max(nextTick + options.refreshPeriod, Clock::now());
        }
        busBusy = false;
        if (wake.bus && bus) {
            if (const auto processed = bus->Process(); processed) {
                busBusy = *processed;
            } else {
                OutputDebugStringA(("Wardlyn: the windows cannot reach the service any more: " +
                                    processed.error().Describe() + "\n")
                                       .c_str());
                bus.reset();
            }
            // A call may have changed the state, or opened a question.
            report();
        }
        readyOnceAnswered();
    }
    if (options.leavePins) {
        headless.HandOver();
    } else {
        headless.Stop();
    }
    report();
    return 0;
}

}  // namespace wardlyn

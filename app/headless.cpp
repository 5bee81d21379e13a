#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "app/guard_loop.h"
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

// The system bus as the loop serves it.
class SystemBus final : public ILoopBus {
public:
    explicit SystemBus(std::unique_ptr<bus::GuardServiceBus> bus) : m_bus(std::move(bus)) {}
    int Fd() const override { return m_bus->Fd(); }
    short Events() const override { return m_bus->Events(); }
    std::optional<Clock::time_point> Deadline() const override { return m_bus->Deadline(); }
    Result<bool> Process() override { return m_bus->Process(); }
    void Publish(const bus::GuardStatus& status) override { m_bus->Publish(status); }

private:
    std::unique_ptr<bus::GuardServiceBus> m_bus;
};

}  // namespace

int RunHeadless(IIpHelper& ipHelper, const EventSourceOpener& openEvents,
                const HeadlessOptions& options) {
    StopSignals signals;
    if (!signals.Valid()) {
        std::perror("signalfd");
        return 1;
    }

    // Under systemd the journal gets each change as a structured entry.
    ServiceReporter reporter(options.metricsFile, StderrIsJournal(), OutputDebugStringA);
    if (const auto checked = reporter.CheckMetricsFile(); !checked) {
        std::fprintf(stderr, "wardlyn: cannot write the metrics file %s: %s\n",
                     options.metricsFile.c_str(), checked.error().Describe().c_str());
        return 1;
    }
    // The start's chatter is debug in the journal, beside its structured entries.
    const GatewayGuard::DebugSink debug = ServiceDebugSink(StderrIsJournal());
    auto opened = GuardLoop::Open({
        .ipHelper = ipHelper,
        .openEvents = openEvents,
        .attackWatch = options.attackWatch,
        .ownerProbe = options.ownerProbe,
        .arpFilter = options.arpFilter,
        .knowledge = options.knowledge,
        .refreshPeriod = options.refreshPeriod,
        .debug = debug,
        .eventSink = [&reporter](const ProtectionEvent& event) { return reporter.OnEvent(event); },
    });
    if (!opened) {
        std::fprintf(stderr, "wardlyn: %s\n", opened.error().Describe().c_str());
        return 1;
    }
    GuardLoop& loop = **opened;
    loop.SetOnStatus(
        [&](const bus::GuardStatus&) { reporter.Update(loop.Keeper(), loop.Guard()); });
    // The tick tells the watchdog the loop is alive.
    loop.SetOnTick(NotifyServiceAlive);
    // The windows' way to the protection; without it the service protects
    // all the same, and says why the windows cannot reach it.
    if (options.offerBus) {
        bus::GuardServiceBus::Actions actions{
            .protect = [&] { return loop.Protect(); },
            .lift = [&] { return loop.Lift(); },
            .clear = [&] { return loop.Clear(); },
            .trust = [&](std::uint32_t address,
                         const MacAddress& mac) { return loop.Trust(address, mac); },
            .forget = [&](std::uint32_t address,
                          const MacAddress& mac) { return loop.Forget(address, mac); },
            .listKnown = [&] { return loop.ListKnown(); },
        };
        const auto log = [](const std::string& line) {
            OutputDebugStringA(("Wardlyn: " + line + "\n").c_str());
        };
        auto bus = bus::GuardServiceBus::Open(std::move(actions), log);
        if (bus) {
            loop.OfferBus(std::make_unique<SystemBus>(std::move(*bus)));
        } else {
            OutputDebugStringA(
                ("Wardlyn: the windows cannot reach the service: " + bus.error().Describe() + "\n")
                    .c_str());
        }
    }
    loop.Start();
    // A service is ready once the first try has ended, pinned or not: the
    // loop runs meanwhile, so that the network's events are not kept waiting.
    bool ready = false;
    const auto readyOnceAnswered = [&] {
        if (ready || loop.Keeper().Question() != nullptr) return;
        ready = true;
        NotifyServiceReady(WithColonMacs(loop.Keeper().Describe()));
    };
    readyOnceAnswered();

    // A stop comes first; everything else is the loop's, in its order.
    for (;;) {
        pollfd entries[2] = {{signals.Fd(), POLLIN, 0}, {loop.Fd(), POLLIN, 0}};
        const int woken = poll(entries, 2, -1);
        if (woken < 0 && errno != EINTR) {
            std::perror("poll");
            break;
        }
        if (woken > 0 && (entries[0].revents & POLLIN) != 0 && signals.Take()) break;
        if (woken > 0 && entries[1].revents != 0) loop.Serve();
        readyOnceAnswered();
    }
    if (options.leavePins) {
        loop.HandOver();
    } else {
        loop.Stop();
    }
    return 0;
}

}  // namespace wardlyn

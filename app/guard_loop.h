#pragma once

// The one driver of the protection's rules, for the service and for a window
// that protects without it: it owns the keeper, the network's events, the
// tick's rhythm, the open question and (for the service) the bus, and shows
// all of them as one descriptor that is readable whenever it has work.
// Whoever runs it waits on Fd() beside its own sources (a poll, a
// QSocketNotifier) and calls Serve(); nothing else needs watching, and no
// caller re-arms anything: every action re-arms the loop and publishes the
// state by itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/headless_guard.h"
#include "app/known_command.h"
#include "arp/arp_filter.h"
#include "arp/forged_answer_watch.h"
#include "arp/gateway_knowledge.h"
#include "arp/ip_helper.h"
#include "arp/network_event.h"
#include "arp/owner_probe.h"
#include "bus/guard_answer.h"
#include "bus/guard_status.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

using EventSourceOpener = std::function<Result<std::unique_ptr<INetworkEvents>>()>;

// The bus's share of the loop: its descriptor, the poll events it waits
// for, when it must be processed without any, one bounded batch of its work
// (true: work may be left; an error: the connection is gone), and the state
// it offers. GuardServiceBus on the system bus; a fake in tests.
class ILoopBus {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ILoopBus() = default;
    virtual int Fd() const = 0;
    virtual short Events() const = 0;
    virtual std::optional<Clock::time_point> Deadline() const = 0;
    virtual Result<bool> Process() = 0;
    virtual void Publish(const bus::GuardStatus& status) = 0;
};

struct GuardLoopParts {
    IIpHelper& ipHelper;
    // The kernel's network events; empty or failing: the tick alone keeps
    // the pin.
    EventSourceOpener openEvents{};
    IForgedAnswerWatch* attackWatch = nullptr;
    IOwnerProbe* ownerProbe = nullptr;
    IArpFilter* arpFilter = nullptr;
    GatewayKnowledge* knowledge = nullptr;
    std::chrono::milliseconds refreshPeriod{3000};
    GatewayGuard::DebugSink debug{};  // empty: standard error
    ProtectionEventSink eventSink{};  // empty: the debug lines alone
    // The program's start and end lines; a window says them itself.
    bool announce = true;
    // The keeper's clock, for its pacing; the loop's own deadlines are the
    // monotonic clock's.
    std::function<ProtectionKeeper::Clock::time_point()> now = ProtectionKeeper::Clock::now;
};

class GuardLoop {
public:
    using Clock = std::chrono::steady_clock;
    using OnStatus = std::function<void(const bus::GuardStatus& status)>;

    // The loop's descriptor and its timer; fails only when the kernel gives
    // neither.
    static Result<std::unique_ptr<GuardLoop>> Open(GuardLoopParts parts);
    ~GuardLoop();
    GuardLoop(const GuardLoop&) = delete;
    GuardLoop& operator=(const GuardLoop&) = delete;

    // Subscribes to the network's events, then takes the start's steps
    // (find the gateway, list the table, protect), so that no change slips
    // between them. True when bound.
    bool Start();
    // Readable whenever Serve has work: events, answers, the tick, a
    // question's or the bus's deadline, the bus's own work.
    int Fd() const { return m_epoll.Get(); }
    // Serves everything ready, in this order: the network's events (a
    // removed pin is written back before anything else is done), the
    // answers to the open question (or its time up), the tick when due, and
    // last one bounded batch of the bus's work; then re-arms.
    void Serve();

    // The window's actions; each re-arms the loop and publishes the state.
    bus::GuardAnswer Protect();
    bus::GuardAnswer Lift();
    bus::GuardAnswer Clear();
    bus::GuardAnswer Trust(std::uint32_t address, const MacAddress& mac);
    bus::GuardAnswer Forget(std::uint32_t address, const MacAddress& mac);
    std::vector<KnownRow> ListKnown() const;
    // The end: every pin of ours lifted, or (as the service before a
    // restart) left for the stop command.
    void Stop();
    void HandOver();
    // The service took the gateway: the pins stay for it (see
    // HeadlessGuard::Release) and the loop keeps still until Protect.
    void Release();
    // The tick at once, as if it were due; the rhythm goes on from now.
    void TickNow();

    // The service's bus, served last at each wake; none: no bus.
    void OfferBus(std::unique_ptr<ILoopBus> bus);
    bool OffersBus() const { return m_bus != nullptr; }
    // Told the state after every step that may have changed it.
    void SetOnStatus(OnStatus onStatus) { m_onStatus = std::move(onStatus); }
    // Told at each tick, once the keeper has ticked: a sign of life.
    void SetOnTick(std::function<void()> onTick) { m_onTick = std::move(onTick); }

    bus::GuardStatus Status() const;
    bool WatchesEvents() const { return m_events != nullptr; }
    const ProtectionKeeper& Keeper() const { return m_headless.Keeper(); }
    const GatewayGuard& Guard() const { return m_guard; }

private:
    GuardLoop(GuardLoopParts parts, UniqueFd epoll, UniqueFd timer);
    void Tick();
    void ServeEvents();
    void ServeBus();
    void Publish();
    // After every step: the question's descriptor, the bus's events and the
    // timer for the nearest deadline follow what is open now.
    void Rearm();
    void WatchQuestion();
    // A source that broke is dropped at once (a broken socket stays
    // readable, and would wake the loop for ever), and opened afresh at the
    // next tick, which checks the table for whatever was missed meanwhile.
    void ForgetEvents();
    void ReopenEvents();
    void Debug(const std::string& line) const;

    GuardLoopParts m_parts;
    UniqueFd m_epoll;
    UniqueFd m_timer;
    GatewayGuard m_guard;
    HeadlessGuard m_headless;
    std::unique_ptr<INetworkEvents> m_events;
    bool m_eventsLost = false;
    std::unique_ptr<ILoopBus> m_bus;
    bool m_busBusy = false;
    int m_questionFd = -1;                    // registered in m_epoll, -1: none
    const IArpQuestion* m_watched = nullptr;  // whose descriptor that is
    Clock::time_point m_nextTick;
    std::optional<Clock::time_point> m_armed;  // what the timer is set to
    std::uint32_t m_busEvents = ~0u;           // what the bus's registration waits for
    OnStatus m_onStatus;
    std::function<void()> m_onTick;
};

}  // namespace wardlyn

#include "app/guard_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "app/service_reporter.h"
#include "platform/debug_output.h"

namespace wardlyn {

namespace {

// What a registration in the epoll set stands for.
enum Source : std::uint32_t { kEvents = 1, kQuestion, kBus, kTimer };

std::uint32_t EpollEventsOf(short pollEvents) {
    std::uint32_t events = 0;
    if ((pollEvents & POLLIN) != 0) events |= EPOLLIN;
    if ((pollEvents & POLLOUT) != 0) events |= EPOLLOUT;
    if ((pollEvents & POLLPRI) != 0) events |= EPOLLPRI;
    return events;
}

// Adds fd, or changes what it waits for when it is there already.
bool Watch(int epoll, int fd, std::uint32_t events, Source source) {
    epoll_event entry{};
    entry.events = events;
    entry.data.u32 = source;
    if (::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &entry) == 0) return true;
    return errno == ENOENT && ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &entry) == 0;
}

void Unwatch(int epoll, int fd) {
    // A descriptor closed meanwhile left the set by itself.
    (void)::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
}

timespec TimespecOf(GuardLoop::Clock::time_point at) {
    const auto since = std::max(at.time_since_epoch(), GuardLoop::Clock::duration(1));
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return {static_cast<std::time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

Result<std::unique_ptr<GuardLoop>> GuardLoop::Open(GuardLoopParts parts) {
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.Valid()) return FailErrno(errno, "epoll_create1");
    // The monotonic clock is steady_clock's: the deadlines go in as they are.
    UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer.Valid()) return FailErrno(errno, "timerfd_create");
    if (!Watch(epoll.Get(), timer.Get(), EPOLLIN, kTimer)) return FailErrno(errno, "epoll_ctl");
    return std::unique_ptr<GuardLoop>(
        new GuardLoop(std::move(parts), std::move(epoll), std::move(timer)));
}

GuardLoop::GuardLoop(GuardLoopParts parts, UniqueFd epoll, UniqueFd timer)
    : m_parts(std::move(parts)),
      m_epoll(std::move(epoll)),
      m_timer(std::move(timer)),
      m_guard(m_parts.ipHelper, m_parts.debug ? m_parts.debug : OutputDebugStringA),
      m_headless(m_guard, m_parts.debug ? m_parts.debug : OutputDebugStringA, m_parts.now),
      m_nextTick(Clock::now() + m_parts.refreshPeriod) {
    if (!m_parts.debug) m_parts.debug = OutputDebugStringA;
    m_headless.SetKnowledge(m_parts.knowledge);
    m_headless.SetAttackWatch(m_parts.attackWatch);
    m_headless.SetOwnerProbe(m_parts.ownerProbe);
    m_headless.SetArpFilter(m_parts.arpFilter);
    if (m_parts.eventSink) m_headless.SetEventSink(m_parts.eventSink);
    m_headless.SetAnnounce(m_parts.announce);
}

GuardLoop::~GuardLoop() = default;

void GuardLoop::Debug(const std::string& line) const {
    m_parts.debug(line.c_str());
}

bool GuardLoop::Start() {
    if (m_parts.openEvents) {
        auto events = m_parts.openEvents();
        if (!events) {
            Debug("Cannot watch network events (" + events.error().Describe() +
                  "); the table is checked every tick only\n");
        } else if (*events) {
            m_events = std::move(*events);
            if (!Watch(m_epoll.Get(), m_events->Fd(), EPOLLIN, kEvents)) {
                Debug("Cannot watch network events (" +
                      Error::FromErrno(errno, "epoll_ctl").Describe() +
                      "); the table is checked every tick only\n");
                m_events.reset();
            }
        }
    }
    const bool bound = m_headless.Start();
    m_nextTick = Clock::now() + m_parts.refreshPeriod;
    Publish();
    Rearm();
    return bound;
}

void GuardLoop::Serve() {
    epoll_event ready[4];
    const int count = ::epoll_wait(m_epoll.Get(), ready, 4, 0);
    bool events = false;
    bool answers = false;
    bool bus = false;
    for (int i = 0; i < count; ++i) {
        events = events || ready[i].data.u32 == kEvents;
        answers = answers || ready[i].data.u32 == kQuestion;
        bus = bus || ready[i].data.u32 == kBus;
        if (ready[i].data.u32 == kTimer) {
            std::uint64_t expirations = 0;
            (void)::read(m_timer.Get(), &expirations, sizeof expirations);
            m_armed.reset();  // spent: the next Rearm sets it afresh
        }
    }
    if (events && m_events) ServeEvents();
    // The events may have closed the question, or opened another one: the
    // answers count for the question they came for, a deadline for any.
    if (const IArpQuestion* question = Keeper().Question();
        question && ((answers && question == m_watched) || Clock::now() >= question->Deadline())) {
        m_headless.ContinueAsking();
        Publish();
    }
    if (Clock::now() >= m_nextTick) {
        Tick();
        // Ticks keep their rhythm; after a long stall the next one comes at once.
        m_nextTick = std::max(m_nextTick + m_parts.refreshPeriod, Clock::now());
    }
    const bool busDue =
        m_bus && (bus || m_busBusy || (m_bus->Deadline() && Clock::now() >= *m_bus->Deadline()));
    m_busBusy = false;
    if (busDue) ServeBus();
    Rearm();
}

void GuardLoop::Tick() {
    if (m_eventsLost) ReopenEvents();
    m_headless.Tick();
    Publish();
    if (m_onTick) m_onTick();
}

void GuardLoop::TickNow() {
    Tick();
    m_nextTick = Clock::now() + m_parts.refreshPeriod;
    Rearm();
}

void GuardLoop::ServeEvents() {
    auto batch = m_events->Read();
    if (!batch) {
        Debug("Network events lost: " + batch.error().Describe() + "\n");
        ForgetEvents();
        return;
    }
    if (batch->empty()) return;
    m_headless.OnEvents(*batch);
    Publish();
}

void GuardLoop::ForgetEvents() {
    Unwatch(m_epoll.Get(), m_events->Fd());
    m_events.reset();
    m_eventsLost = true;
}

void GuardLoop::ReopenEvents() {
    if (!m_parts.openEvents) return;
    auto events = m_parts.openEvents();
    if (!events || !*events) return;  // tried again at the next tick
    if (!Watch(m_epoll.Get(), (*events)->Fd(), EPOLLIN, kEvents)) return;
    m_events = std::move(*events);
    m_eventsLost = false;
    Debug("Network events are watched again\n");
}

void GuardLoop::ServeBus() {
    if (const auto processed = m_bus->Process(); processed) {
        m_busBusy = *processed;
    } else {
        Debug("Wardlyn: the windows cannot reach the service any more: " +
              processed.error().Describe() + "\n");
        Unwatch(m_epoll.Get(), m_bus->Fd());
        m_bus.reset();
    }
    // A call may have changed the state, or opened a question.
    Publish();
}

void GuardLoop::WatchQuestion() {
    const IArpQuestion* question = Keeper().Question();
    const int fd = question ? question->Fd() : -1;
    if (m_questionFd >= 0 && fd != m_questionFd) Unwatch(m_epoll.Get(), m_questionFd);
    // The same number may be another question's by now: the old one's left
    // the set when it was closed, and Watch adds it afresh.
    if (fd >= 0 && !Watch(m_epoll.Get(), fd, EPOLLIN, kQuestion)) {
        Debug("Wardlyn: the answers cannot be watched: " +
              Error::FromErrno(errno, "epoll_ctl").Describe() + "; the deadline still comes\n");
    }
    m_questionFd = fd;
    m_watched = question;
}

void GuardLoop::Rearm() {
    WatchQuestion();
    Clock::time_point deadline = m_nextTick;
    if (const IArpQuestion* question = Keeper().Question()) {
        deadline = std::min(deadline, question->Deadline());
    }
    if (m_bus) {
        if (const std::uint32_t events = EpollEventsOf(m_bus->Events()); events != m_busEvents) {
            m_busEvents = Watch(m_epoll.Get(), m_bus->Fd(), events, kBus) ? events : ~0u;
        }
        if (const auto busDeadline = m_bus->Deadline()) deadline = std::min(deadline, *busDeadline);
        // Work left: the loop comes back at once, after what else is ready.
        if (m_busBusy) deadline = Clock::time_point::min();
    }
    // Most steps leave the deadline as it was: the timer is set only anew.
    if (m_armed == deadline) return;
    itimerspec at{};
    at.it_value = TimespecOf(deadline);
    if (::timerfd_settime(m_timer.Get(), TFD_TIMER_ABSTIME, &at, nullptr) == 0) m_armed = deadline;
}

void GuardLoop::Publish() {
    if (!m_onStatus && !m_bus) return;
    const bus::GuardStatus status = Status();
    if (m_bus) m_bus->Publish(status);
    if (m_onStatus) m_onStatus(status);
}

bus::GuardStatus GuardLoop::Status() const {
    return StatusOf(Keeper(), m_guard);
}

void GuardLoop::OfferBus(std::unique_ptr<ILoopBus> bus) {
    if (m_bus) Unwatch(m_epoll.Get(), m_bus->Fd());
    m_bus = std::move(bus);
    m_busEvents = ~0u;
    m_busBusy = false;
    Rearm();
}

bus::GuardAnswer GuardLoop::Protect() {
    bus::GuardAnswer answer = m_headless.Protect();
    Publish();
    Rearm();
    return answer;
}

bus::GuardAnswer GuardLoop::Lift() {
    bus::GuardAnswer answer = m_headless.Lift();
    Publish();
    Rearm();
    return answer;
}

bus::GuardAnswer GuardLoop::Clear() {
    bus::GuardAnswer answer = m_headless.Clear();
    Publish();
    Rearm();
    return answer;
}

bus::GuardAnswer GuardLoop::Trust(std::uint32_t address, const MacAddress& mac) {
    bus::GuardAnswer answer = m_headless.Trust(address, mac);
    Publish();
    Rearm();
    return answer;
}

bus::GuardAnswer GuardLoop::Forget(std::uint32_t address, const MacAddress& mac) {
    bus::GuardAnswer answer = m_headless.Forget(address, mac);
    Publish();
    Rearm();
    return answer;
}

std::vector<KnownRow> GuardLoop::ListKnown() const {
    return KnownRows(m_parts.knowledge);
}

void GuardLoop::Stop() {
    m_headless.Stop();
    Publish();
    Rearm();
}

void GuardLoop::Release() {
    m_headless.Release();
    Publish();
    Rearm();
}

void GuardLoop::HandOver() {
    m_headless.HandOver();
    Publish();
    Rearm();
}

}  // namespace wardlyn

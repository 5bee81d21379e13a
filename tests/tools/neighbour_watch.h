#pragma once

// Listens to one network namespace's neighbour, link and IPv4 default-route
// events, as `ip -ts monitor neigh link route` does, and keeps each with the monotonic time it
// arrived. A listener thread blocked in recv() wakes within microseconds of
// the kernel's notification, and every event waits the same way, so the time
// between two events (an entry deleted, the entry pinned again) is the
// kernel's own interval to within that wake-up.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace wardlyn::lab {

using WatchClock = std::chrono::steady_clock;

struct NeighbourEvent {
    enum class Kind { NeighbourNew, NeighbourDeleted, LinkNew, LinkDeleted, DefaultRouteNew };

    WatchClock::time_point time;
    Kind kind = Kind::NeighbourNew;
    std::uint32_t ifIndex = 0;
    std::string ip;               // neighbour events: "192.0.2.1"
    std::string mac;              // neighbour events: "02:..", empty when the entry has none
    std::uint16_t state = 0;      // neighbour events: NUD_*
    std::uint32_t linkFlags = 0;  // link events: IFF_*
    std::string linkName;         // link events

    bool IsNeighbour() const {
        return kind == Kind::NeighbourNew || kind == Kind::NeighbourDeleted;
    }
    // The entry for ip is there, permanent, with mac.
    bool PinsTo(const std::string& forIp, const std::string& withMac) const;
    // A link event that shows the interface up with carrier.
    bool LinkRunning() const;
};

// One line per event, for failure messages: "+12.345 ms DEL 192.0.2.1 02:.. PERMANENT".
std::string Describe(const std::vector<NeighbourEvent>& events, WatchClock::time_point since);

// How long an address went without its pin, from the events after a moment.
struct Exposure {
    // From the first event that left ip without the pin to the pin's return.
    std::optional<std::chrono::nanoseconds> unpinned;
    // How long, in that time, the entry held a MAC other than the pinned one.
    std::chrono::nanoseconds poisoned{0};
    std::vector<std::string> otherMacs;  // the MACs it held meanwhile
    bool restored = false;               // the pin came back
};

// The first loss of ip's pin to mac after since, and its return; with no
// loss, unpinned stays empty.
Exposure ExposureAfter(const std::vector<NeighbourEvent>& events, WatchClock::time_point since,
                       const std::string& ip, const std::string& mac);

// How long, between from and to, the entry for ip held mac, from the events;
// heldAtStart says whether it held it at from.
std::chrono::nanoseconds TimeHeldBy(const std::vector<NeighbourEvent>& events,
                                    WatchClock::time_point from, WatchClock::time_point to,
                                    const std::string& ip, const std::string& mac,
                                    bool heldAtStart);

class NeighbourWatch {
public:
    // Subscribes inside the named namespace (from /run/netns).
    static std::expected<NeighbourWatch, std::string> Open(const std::string& netnsName);

    NeighbourWatch(NeighbourWatch&& other) noexcept;
    NeighbourWatch& operator=(NeighbourWatch&&) = delete;
    ~NeighbourWatch();

    std::vector<NeighbourEvent> Events() const;
    // Waits until an event after since satisfies condition; its time, or
    // nothing at the deadline.
    template <typename Condition>
    std::optional<WatchClock::time_point> WaitForEvent(WatchClock::time_point since,
                                                       std::chrono::milliseconds timeout,
                                                       Condition condition) const;
    // Events dropped because the socket's buffer overflowed.
    bool Overflowed() const { return m_shared->overflowed; }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<NeighbourEvent> events;
        std::atomic<bool> stop{false};
        std::atomic<bool> overflowed{false};
    };

    NeighbourWatch(UniqueFd socket);
    static void Listen(int fd, Shared& shared);

    UniqueFd m_socket;
    std::unique_ptr<Shared> m_shared;
    std::thread m_listener;
};

template <typename Condition>
std::optional<WatchClock::time_point> NeighbourWatch::WaitForEvent(
    WatchClock::time_point since, std::chrono::milliseconds timeout, Condition condition) const {
    const auto deadline = WatchClock::now() + timeout;
    for (;;) {
        for (const NeighbourEvent& event : Events()) {
            if (event.time >= since && condition(event)) return event.time;
        }
        if (WatchClock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace wardlyn::lab

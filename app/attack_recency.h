#pragma once

// Whether an attack is recent, from the running total of forged answers a
// keeper publishes. The total a window first sees may be hours old (the
// service counts since it started), so it is only the baseline: an attack is
// a rise above what was seen before, and it stays recent for a minute after
// the last rise. A total that falls, or comes from another publisher (the
// service came, went or restarted), starts a new baseline. Free of Qt; the
// time is given, so tests choose it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace wardlyn {

// Who publishes the total the window reads.
enum class ForgedCountSource { None, ThisWindow, Service };

class AttackRecency {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRecentFor = std::chrono::minutes(1);

    // The total as published now by source.
    void Observe(ForgedCountSource source, std::uint64_t total, Clock::time_point now);
    // True for kRecentFor after the last rise.
    bool Recent(Clock::time_point now) const;

private:
    ForgedCountSource m_source = ForgedCountSource::None;
    std::optional<std::uint64_t> m_seen;  // none before the first total of m_source
    std::optional<Clock::time_point> m_lastRise;
};

}  // namespace wardlyn

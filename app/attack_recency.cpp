#include "app/attack_recency.h"

namespace wardlyn {

void AttackRecency::Observe(ForgedCountSource source, std::uint64_t total, Clock::time_point now) {
    if (source != m_source || (m_seen && total < *m_seen)) {
        // Another keeper's count, or the same one counting again from its
        // start: what it counted before says nothing about now. An attack
        // seen until then stays recent for its minute.
        m_source = source;
        m_seen.reset();
    }
    if (source == ForgedCountSource::None) return;
    if (m_seen && total > *m_seen) m_lastRise = now;
    m_seen = total;
}

bool AttackRecency::Recent(Clock::time_point now) const {
    return m_lastRise && now - *m_lastRise < kRecentFor;
}

}  // namespace wardlyn

#include "arp/netlink/echo_tokens.h"

#include <algorithm>

namespace wardlyn::netlink {

bool EchoTokens::Live(const Slot& slot, Clock::time_point now) {
    // A reply cannot come before its request: a clock that went back (a
    // test's) makes no token live for ever.
    return now >= slot.sentAt && now - slot.sentAt < kLifetime;
}

void EchoTokens::Add(const EchoToken& token, Clock::time_point sentAt) {
    auto free = std::find_if(m_slots.begin(), m_slots.end(),
                             [](const std::optional<Slot>& slot) { return !slot; });
    if (free == m_slots.end()) {
        free = std::min_element(m_slots.begin(), m_slots.end(),
                                [](const auto& a, const auto& b) { return a->sentAt < b->sentAt; });
    }
    *free = Slot{token, sentAt};
}

bool EchoTokens::Answer(const EchoToken& token, Clock::time_point now) {
    for (std::optional<Slot>& slot : m_slots) {
        if (!slot || slot->token != token) continue;
        const bool live = Live(*slot, now);
        slot.reset();
        return live;
    }
    return false;
}

std::vector<EchoToken> EchoTokens::Kept() const {
    std::vector<EchoToken> kept;
    for (const std::optional<Slot>& slot : m_slots) {
        if (slot) kept.push_back(slot->token);
    }
    return kept;
}

std::size_t EchoTokens::Waiting(Clock::time_point now) const {
    return static_cast<std::size_t>(
        std::count_if(m_slots.begin(), m_slots.end(),
                      [&](const std::optional<Slot>& slot) { return slot && Live(*slot, now); }));
}

}  // namespace wardlyn::netlink

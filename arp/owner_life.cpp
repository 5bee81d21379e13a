#include "arp/owner_life.h"

#include <algorithm>

namespace wardlyn {

void OwnerLife::Reset(Clock::time_point now) {
    *this = OwnerLife{};
    m_pinned = now;
}

void OwnerLife::ProbeSent(Clock::time_point now) {
    (void)now;
    ++m_probesSinceHeard;
}

void OwnerLife::EchoAnswered(Clock::time_point now) {
    m_echo = now;
    m_echoEver = true;
    m_probesSinceHeard = 0;
}

void OwnerLife::ArpAnswered(Clock::time_point now) {
    m_arp = now;
    if (!m_echoEver) m_probesSinceHeard = 0;
}

void OwnerLife::KernelConfirmed(Clock::time_point at) {
    if (at <= m_confirmed) return;
    m_confirmed = at;
    m_probesSinceHeard = 0;
}

void OwnerLife::RivalClaimed(Clock::time_point now) {
    m_rival = now;
    m_rivalSeen = true;
}

void OwnerLife::Used(Clock::time_point at) {
    m_used = std::max(m_used, at);
}

OwnerLife::Clock::time_point OwnerLife::LastHeard() const {
    const Clock::time_point answered = m_echoEver ? m_echo : std::max(m_arp, m_pinned);
    return std::max(answered, m_confirmed);
}

bool OwnerLife::Alive(Clock::time_point now) const {
    return now - LastHeard() < kSilence;
}

bool OwnerLife::Gone(Clock::time_point now) const {
    const Clock::time_point heard = LastHeard();
    const bool silent = now - heard >= kSilence && m_probesSinceHeard >= kProbesUnanswered;
    const bool rivalSince = m_rivalSeen && m_rival > heard;
    const bool usedSince = m_used > heard;
    return silent && (rivalSince || usedSince);
}

}  // namespace wardlyn

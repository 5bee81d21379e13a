#include "arp/arp_resolution.h"

#include <algorithm>

namespace wardlyn {

namespace {

bool Contains(const std::vector<MacAddress>& macs, const MacAddress& mac) {
    return std::find(macs.begin(), macs.end(), mac) != macs.end();
}

void AddCapped(std::vector<MacAddress>& macs, const MacAddress& mac, std::size_t cap) {
    if (macs.size() < cap && !Contains(macs, mac)) macs.push_back(mac);
}

}  // namespace

bool IsUnicastMac(const MacAddress& mac) {
    const bool group = (mac[0] & 0x01) != 0;  // multicast, broadcast included
    const bool zero = std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; });
    return !group && !zero;
}

ArpAnswerRound::ArpAnswerRound(std::chrono::milliseconds listenWindow, std::size_t maxMacs,
                               std::vector<MacAddress> decisive)
    : m_listenWindow(listenWindow),
      m_maxMacs(std::max<std::size_t>(maxMacs, 2)),
      m_decisive(std::move(decisive)) {}

void ArpAnswerRound::Offer(const MacAddress& mac, ArpClock::time_point at) {
    if (!IsUnicastMac(mac)) return;
    if (m_macs.empty()) m_listenUntil = at + m_listenWindow;
    AddCapped(m_macs, mac, m_maxMacs);
    if (std::ranges::find(m_decisive, mac) != m_decisive.end()) m_listenUntil = at;
}

ArpResolver::ArpResolver(const ArpResolutionRules& rules)
    : m_rules(rules), m_round(rules.listenWindow, rules.maxMacs, rules.decisive) {}

void ArpResolver::Start(ArpClock::time_point now) {
    m_attempt = 0;
    m_heard.clear();
    m_reply.reset();
    m_round = ArpAnswerRound(m_rules.listenWindow, m_rules.maxMacs, m_rules.decisive);
    m_giveUp = now + m_rules.firstAnswerWait;
}

void ArpResolver::Offer(const MacAddress& mac, ArpClock::time_point at) {
    // A flood can neither extend the window nor grow the list past its cap.
    if (!Done()) m_round.Offer(mac, at);
}

ArpClock::time_point ArpResolver::Deadline() const {
    return m_round.HasAnswer() ? m_round.ListenUntil() : m_giveUp;
}

bool ArpResolver::Expire(ArpClock::time_point now) {
    if (Done()) return false;
    const std::vector<MacAddress>& macs = m_round.Macs();
    if (macs.size() == 1) {
        m_reply = ArpReply{0, macs.front(), {}};
        return false;
    }
    for (const MacAddress& mac : macs) AddCapped(m_heard, mac, m_rules.maxMacs);
    if (++m_attempt < m_rules.rounds) {
        m_round = ArpAnswerRound(m_rules.listenWindow, m_rules.maxMacs, m_rules.decisive);
        m_giveUp = now + m_rules.firstAnswerWait;
        return true;
    }
    if (m_heard.empty()) {
        m_reply = Fail(Error{ErrorKind::NoAnswer, 0, "SendARP"});
    } else {
        m_reply = ArpReply{0, m_heard.front(),
                           std::vector<MacAddress>(m_heard.begin() + 1, m_heard.end())};
    }
    return false;
}

Result<ArpReply> ResolveArp(IArpExchange& exchange, const ArpResolutionRules& rules) {
    ArpResolver resolver(rules);
    resolver.Start(exchange.Now());
    bool send = true;
    while (!resolver.Done()) {
        if (send) {
            if (auto sent = exchange.SendRequest(); !sent) return Fail(sent.error());
            send = false;
        }
        const ArpClock::time_point until = resolver.Deadline();
        if (exchange.Now() >= until) {
            send = resolver.Expire(exchange.Now());
            continue;
        }
        auto answer = exchange.NextAnswer(until);
        if (!answer) return Fail(answer.error());
        if (*answer) resolver.Offer(**answer, exchange.Now());
    }
    return resolver.Reply();
}

}  // namespace wardlyn

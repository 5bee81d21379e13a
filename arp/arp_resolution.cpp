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

// Sends one request and listens: up to the first-answer wait for the first
// answer, then until the end of the window that the first answer opened. A
// flood can neither extend the window nor grow the list past its cap.
Result<ArpAnswerRound> AskOnce(IArpExchange& exchange, const ArpResolutionRules& rules) {
    ArpAnswerRound round(rules.listenWindow, rules.maxMacs);
    if (auto sent = exchange.SendRequest(); !sent) return Fail(sent.error());
    const ArpClock::time_point giveUp = exchange.Now() + rules.firstAnswerWait;
    for (;;) {
        const ArpClock::time_point until = round.HasAnswer() ? round.ListenUntil() : giveUp;
        if (exchange.Now() >= until) return round;
        auto answer = exchange.NextAnswer(until);
        if (!answer) return Fail(answer.error());
        if (!*answer) return round;
        round.Offer(**answer, exchange.Now());
    }
}

}  // namespace

bool IsUnicastMac(const MacAddress& mac) {
    const bool group = (mac[0] & 0x01) != 0;  // multicast, broadcast included
    const bool zero = std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; });
    return !group && !zero;
}

ArpAnswerRound::ArpAnswerRound(std::chrono::milliseconds listenWindow, std::size_t maxMacs)
    : m_listenWindow(listenWindow), m_maxMacs(std::max<std::size_t>(maxMacs, 2)) {}

void ArpAnswerRound::Offer(const MacAddress& mac, ArpClock::time_point at) {
    if (!IsUnicastMac(mac)) return;
    if (m_macs.empty()) m_listenUntil = at + m_listenWindow;
    AddCapped(m_macs, mac, m_maxMacs);
}

Result<ArpReply> ResolveArp(IArpExchange& exchange, const ArpResolutionRules& rules) {
    std::vector<MacAddress> heard;  // every MAC of the contested rounds
    for (int attempt = 0; attempt < rules.rounds; ++attempt) {
        auto round = AskOnce(exchange, rules);
        if (!round) return Fail(round.error());
        const std::vector<MacAddress>& macs = round->Macs();
        if (macs.size() == 1) return ArpReply{0, macs.front(), {}};
        for (const MacAddress& mac : macs) AddCapped(heard, mac, rules.maxMacs);
    }
    if (heard.empty()) {
        return Fail(Error{ErrorKind::NoAnswer, 0, "SendARP"});
    }
    return ArpReply{0, heard.front(), std::vector<MacAddress>(heard.begin() + 1, heard.end())};
}

}  // namespace wardlyn

#pragma once

// Choosing the gateway's MAC from the answers to ARP requests. The first
// answer is not trusted on its own: an attacker on the same link answers
// faster than most gateways, so every answer that comes within a short
// window after the first is heard, and more than one MAC means the address
// is contested. Only a MAC that answers alone is ever pinned.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

using ArpClock = std::chrono::steady_clock;

struct ArpResolutionRules {
    // Requests sent while no MAC answers alone.
    int rounds = 3;
    // How long a request waits for its first answer.
    std::chrono::milliseconds firstAnswerWait{1000};
    // How long a request keeps listening after its first answer. An
    // attacker's responder answers at once; a gateway answers within a
    // millisecond on a quiet LAN, but a busy router's control plane may take
    // a hundred or more. 250 ms hears such a gateway beside the attacker, so
    // that the two are a contest and the attacker is not pinned alone; it
    // costs each resolution no more than that.
    std::chrono::milliseconds listenWindow{250};
    // Distinct MACs kept per resolution: a flood of ever-new MACs is still
    // contested, but cannot grow the list.
    std::size_t maxMacs = 16;
    // MACs whose answer is what the question waits for (the known MACs that
    // a unicast round asks): one of them answering ends it at once, with the
    // others heard until then beside it.
    std::vector<MacAddress> decisive;
};

// False for MACs that no single host can own: all zeros, broadcast and
// multicast (the group bit of the first byte).
bool IsUnicastMac(const MacAddress& mac);

// The answers to one request, in order of arrival.
class ArpAnswerRound {
public:
    ArpAnswerRound(std::chrono::milliseconds listenWindow, std::size_t maxMacs,
                   std::vector<MacAddress> decisive = {});

    // Takes the MAC of one answer that arrived at time at. Zero, broadcast and
    // multicast MACs are no answer.
    void Offer(const MacAddress& mac, ArpClock::time_point at);

    bool HasAnswer() const { return !m_macs.empty(); }
    // The end of the listening window; only meaningful with an answer.
    ArpClock::time_point ListenUntil() const { return m_listenUntil; }
    // The distinct MACs that answered, first answer first.
    const std::vector<MacAddress>& Macs() const { return m_macs; }

private:
    std::chrono::milliseconds m_listenWindow;
    std::size_t m_maxMacs;
    std::vector<MacAddress> m_decisive;
    ArpClock::time_point m_listenUntil{};
    std::vector<MacAddress> m_macs;
};

// The rules of one resolution as steps, so that a blocking caller and an
// event loop drive the same rules: each request opens a round that listens
// until Deadline(); Offer takes the answers as they come, and Expire closes
// the round when its deadline has come.
class ArpResolver {
public:
    explicit ArpResolver(const ArpResolutionRules& rules = {});

    // Opens the first round: its request is to be sent now.
    void Start(ArpClock::time_point now);
    void Offer(const MacAddress& mac, ArpClock::time_point at);
    // The end of the open round: the first-answer wait, or the window that
    // the first answer opened.
    ArpClock::time_point Deadline() const;
    // Closes the open round at its deadline. True when another round opened,
    // whose request is to be sent now; false when the resolution is done.
    bool Expire(ArpClock::time_point now);

    bool Done() const { return m_reply.has_value(); }
    // The first round in which one MAC answered alone gives that MAC; when
    // every answering round heard several, the reply is contested (mac the
    // first heard, otherMacs the others); NoAnswer when no round heard any.
    // The ifIndex is left to the caller. Only meaningful once Done().
    const Result<ArpReply>& Reply() const { return *m_reply; }

private:
    ArpResolutionRules m_rules;
    int m_attempt = 0;
    ArpAnswerRound m_round;
    ArpClock::time_point m_giveUp{};
    std::vector<MacAddress> m_heard;  // every MAC of the contested rounds
    std::optional<Result<ArpReply>> m_reply;
};

// Where the requests go and the answers come from: an ARP socket on the
// gateway's interface, or a script in tests.
class IArpExchange {
public:
    virtual ~IArpExchange() = default;

    virtual ArpClock::time_point Now() = 0;
    // Broadcasts the request once more.
    virtual Result<void> SendRequest() = 0;
    // The sender MAC of the next answer for the asked address that arrives
    // before deadline; nothing when none came by then.
    virtual Result<std::optional<MacAddress>> NextAnswer(ArpClock::time_point deadline) = 0;
};

// Asks up to rules.rounds times. The first round in which one MAC answers
// alone gives that MAC. When every answering round heard several MACs, the
// reply is contested: mac is the first MAC heard and otherMacs the others.
// NoAnswer when no round heard any. The reply's ifIndex is left to the caller.
Result<ArpReply> ResolveArp(IArpExchange& exchange, const ArpResolutionRules& rules = {});

}  // namespace wardlyn

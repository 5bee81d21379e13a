#pragma once

// The tokens of the owner probe's echo requests still waiting for their
// reply: a few at most, each good for one reply within kLifetime. A reply
// that echoes no live token (an old one, one answered already, a guess)
// counts nothing.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "arp/netlink/echo_packet.h"

namespace wardlyn::netlink {

class EchoTokens {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kOutstanding = 8;
    static constexpr Clock::duration kLifetime = std::chrono::seconds(30);

    // Keeps token, sent at sentAt; the oldest one goes when kOutstanding wait.
    void Add(const EchoToken& token, Clock::time_point sentAt);
    // Whether token is one of ours, sent less than kLifetime before now; a
    // token that matches is used up.
    bool Answer(const EchoToken& token, Clock::time_point now);
    void Clear() { m_slots = {}; }
    // The tokens kept, live or not, in no promised order.
    std::vector<EchoToken> Kept() const;
    std::size_t Waiting(Clock::time_point now) const;

private:
    struct Slot {
        EchoToken token;
        Clock::time_point sentAt;
    };
    static bool Live(const Slot& slot, Clock::time_point now);

    std::array<std::optional<Slot>, kOutstanding> m_slots{};
};

}  // namespace wardlyn::netlink

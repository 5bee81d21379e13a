#pragma once

// Evidence that the pinned MAC's owner is alive which a forged frame cannot
// make: an ICMP echo request to the gateway's address sent to the pinned MAC
// alone, carrying an unpredictable token, and the replies that echo it back
// from that address and that MAC. Anyone can send frames with the pinned MAC
// as their source; only the host that received the request knows its token.

#include <chrono>
#include <cstdint>
#include <optional>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

struct OwnerAnswers {
    // Replies since the last Drain that echoed a live token of ours (each
    // token counts once) from the gateway's address and the pinned MAC.
    std::uint64_t replies = 0;
    // When the last of them came; nothing when none did.
    std::optional<std::chrono::steady_clock::time_point> lastReply;
};

class IOwnerProbe {
public:
    virtual ~IOwnerProbe() = default;

    // Sends one echo request to gatewayAddress (network order) out of
    // ifIndex, in a frame addressed to pinnedMac only. A new interface,
    // address or MAC forgets the tokens still outstanding for the old ones.
    virtual Result<void> Send(std::uint32_t ifIndex, std::uint32_t gatewayAddress,
                              const MacAddress& pinnedMac) = 0;
    // The answers that came since the last call, without waiting.
    virtual Result<OwnerAnswers> Drain() = 0;
    // Readable when an answer may wait, for a loop that wants to watch it;
    // -1 before the first Send. Draining on the loop's tick is as good.
    virtual int Fd() const = 0;
};

}  // namespace wardlyn

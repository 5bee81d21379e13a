#pragma once

// Seeing attacks, not only blocking them: while the gateway is pinned, ARP
// packets that claim the gateway's address with another MAC are counted.

#include <cstdint>
#include <utility>
#include <vector>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

struct ForgedAnswers {
    // Sender MACs of the forged packets read, each with how many came.
    std::vector<std::pair<MacAddress, std::uint64_t>> byMac;
    // Every forged packet the kernel saw, also those it did not keep for us.
    std::uint64_t total = 0;
    // ARP replies from the pinned MAC that give the gateway's address to
    // this host (answers to the program's own unicast probes): its owner is
    // likely alive. Anyone can send such a reply, so this is no proof; the
    // owner probe's echo is.
    std::uint64_t repliesFromPin = 0;
};

class IForgedAnswerWatch {
public:
    virtual ~IForgedAnswerWatch() = default;

    // Watches interface ifIndex for ARP packets whose sender is address
    // (network order) with a MAC other than mac, and counts the ARP replies
    // from mac for address to this host's MAC and one of the interface's
    // addresses (as they were when armed). Replaces an earlier watch.
    virtual Result<void> Arm(std::uint32_t ifIndex, std::uint32_t address,
                             const MacAddress& mac) = 0;
    virtual void Disarm() = 0;
    virtual bool Armed() const = 0;
    // What came since the last call, without waiting.
    virtual Result<ForgedAnswers> Drain() = 0;
};

}  // namespace wardlyn

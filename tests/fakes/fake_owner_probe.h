#pragma once

// The owner probe for the keeper's tests: it records what was sent and
// hands out the answers a test queued.

#include <cstdint>
#include <vector>

#include "arp/owner_probe.h"

namespace wardlyn::testing {

class FakeOwnerProbe final : public IOwnerProbe {
public:
    struct Sent {
        std::uint32_t ifIndex = 0;
        std::uint32_t gatewayAddress = 0;
        MacAddress pinnedMac{};
    };

    Result<void> Send(std::uint32_t ifIndex, std::uint32_t gatewayAddress,
                      const MacAddress& pinnedMac) override {
        sent.push_back({ifIndex, gatewayAddress, pinnedMac});
        if (sendFails) return Fail(ErrorKind::PermissionDenied, "sendto(AF_PACKET)");
        return {};
    }
    // Hands out what was queued once, then nothing.
    Result<OwnerAnswers> Drain() override {
        ++drains;
        if (drainFails) return Fail(ErrorKind::PermissionDenied, "recvmsg(AF_PACKET)");
        OwnerAnswers answers = queued;
        queued = {};
        return answers;
    }
    int Fd() const override { return -1; }

    // The owner answered count of the requests sent, the last one at when.
    void Answer(std::uint64_t count, std::chrono::steady_clock::time_point when) {
        queued.replies += count;
        queued.lastReply = when;
    }

    std::vector<Sent> sent;
    OwnerAnswers queued;
    int drains = 0;
    bool sendFails = false;
    bool drainFails = false;
};

}  // namespace wardlyn::testing

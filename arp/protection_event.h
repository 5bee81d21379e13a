#pragma once

// The changes of protection state, as values: what log pipelines and the
// service's status are built from.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wardlyn {

enum class ProtectionEventKind {
    Pinned,             // the gateway's MAC written as a permanent entry
    Repinned,           // a lost or changed pin written back
    Lifted,             // the pin made dynamic again
    Contested,          // more than one MAC answered for the gateway
    GatewayChanged,     // the default route moved to another gateway
    ForgedAnswers,      // forged answers for the gateway seen while pinned
    Unprotected,        // no pin could be made (no answer, no write)
    LinkRepinned,       // the pin went with the link or the adapter, and is back
    WaitingForNetwork,  // no default gateway yet (at boot, or while the link is down)
    Settled,            // a person trusted one MAC of a gateway, or forgot one
    IdentityConflict,   // MACs claim the gateway and what is vouched cannot settle it
    RedirectsRefused,   // ICMP redirects dropped on a protected interface
};

// A MAC that claims the gateway, in words: as otherMacs ("02-00-5e-00-02-01"),
// its maker ("" when unknown) and what it did ("pinned", "announced"...).
struct ClaimantReport {
    std::string mac;
    std::string maker;
    std::vector<std::string> evidence;

    bool operator==(const ClaimantReport&) const = default;
};

struct ProtectionEvent {
    ProtectionEventKind kind = ProtectionEventKind::Pinned;
    std::string message;  // the line a person reads, without "\n"
    std::string gatewayIp;
    std::string gatewayMac;  // the MAC pinned for gatewayIp now, empty when there is none
    std::uint32_t ifIndex = 0;
    std::vector<std::string> otherMacs;  // the contenders, or the forgers
    // Of a contest or a conflict: every claimant, the pinned one included.
    std::vector<ClaimantReport> claimants;
    // The pair that was pinned before, when the event replaces or lifts it.
    std::string previousGatewayIp;
    std::string previousGatewayMac;
};

// Takes an event. True when it wrote the message where the debug line would
// have gone (the journal), so that it is not written twice.
using ProtectionEventSink = std::function<bool(const ProtectionEvent&)>;

}  // namespace wardlyn

#pragma once

// The protection as the service publishes it on the bus.

#include <cstdint>
#include <string>
#include <vector>

namespace wardlyn::bus {

struct GuardStatus {
    // A MAC that claims the gateway while contested or in conflict.
    struct Claimant {
        std::string mac;                    // with colons
        std::string maker;                  // "" when unknown or locally administered
        std::vector<std::string> evidence;  // "pinned", "announced"... (EvidenceTokens)

        bool operator==(const Claimant&) const = default;
    };

    // "bound", "unbound", "contested", "lifted" or "conflict"
    std::string state = "unbound";
    std::string description;  // the state line, with its reason
    std::string gateway;      // dotted; empty without a gateway
    std::string gatewayMac;   // the pinned MAC with colons; empty without a pin
    std::string interfaceName;
    std::vector<std::string> contenders;  // the MACs that claim a contested gateway
    std::vector<Claimant> claimants;      // in the keeper's order; contested or conflict only
    std::uint64_t forgedAnswers = 0;
    // The senders of the forged answers read last (with colons, the most
    // answers first): the devices a person goes looking for.
    std::vector<std::string> attackerMacs;
    std::uint64_t repins = 0;
    std::uint64_t contests = 0;

    bool operator==(const GuardStatus&) const = default;
};

}  // namespace wardlyn::bus

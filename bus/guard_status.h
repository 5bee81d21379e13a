#pragma once

// The protection as the service publishes it on the bus.

#include <cstdint>
#include <string>
#include <vector>

namespace wardlyn::bus {

struct GuardStatus {
    std::string state = "unbound";  // "bound", "unbound", "contested", "conflict" or "lifted"
    std::string description;        // the state line, with its reason
    std::string gateway;            // dotted; empty without a gateway
    std::string gatewayMac;         // the pinned MAC with colons; empty without a pin
    std::string interfaceName;
    std::vector<std::string> contenders;  // the MACs that claim a contested gateway
    // Who claims the gateway while it is contested or in conflict: the MAC
    // with colons, its maker ("" when unknown) and what it did (evidence tokens).
    struct Claimant {
        std::string mac, maker;
        std::vector<std::string> evidence;

        bool operator==(const Claimant&) const = default;
    };
    std::vector<Claimant> claimants;
    std::uint64_t forgedAnswers = 0;
    std::uint64_t repins = 0;
    std::uint64_t contests = 0;

    bool operator==(const GuardStatus&) const = default;
};

}  // namespace wardlyn::bus

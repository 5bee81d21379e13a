#pragma once

// A rule in the kernel beside each pin: an ARP packet that claims a pinned
// address with another MAC is dropped before the kernel learns from it. The
// neighbour entry can go (a link taken down, an adapter replugged) and the
// kernel then asks for the address at once; the rule holds meanwhile, while
// the program's own event is still on its way.
//
// Beside them, on each interface of a pin, a rule that refuses ICMP
// redirects: a redirect forged in the gateway's name would send the traffic
// to its sender while the pin stays. The same transaction writes both.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

// One pin the rule guards: the address (network order) on interface ifIndex
// belongs to mac alone.
struct FilteredPin {
    std::uint32_t ifIndex = 0;
    std::uint32_t address = 0;
    MacAddress mac{};

    auto operator<=>(const FilteredPin&) const = default;
};

// The redirects one interface's rule refused since it was written.
struct RedirectCount {
    std::uint32_t ifIndex = 0;
    std::string ifName;  // empty when the interface had no name
    std::uint64_t packets = 0;

    bool operator==(const RedirectCount&) const = default;
};

// The PC's packets routed through one pinned next hop since its rule was
// written: whether the PC uses the pin.
struct PinTraffic {
    std::uint32_t address = 0;  // network order
    std::uint64_t packets = 0;

    bool operator==(const PinTraffic&) const = default;
};

class IArpFilter {
public:
    virtual ~IArpFilter() = default;

    // Replaces every rule of ours by one per pin and one per interface of
    // the pins against redirects, at once: no moment passes with neither
    // the old rules nor the new ones.
    virtual Result<void> Replace(std::span<const FilteredPin> pins) = 0;
    // Takes every rule of ours away; nothing to do when there is none.
    virtual Result<void> Remove() = 0;

    // The counters of the redirect rules in force.
    virtual Result<std::vector<RedirectCount>> ReadRefusedRedirects() = 0;
    // The counters of the pins' traffic rules in force.
    virtual Result<std::vector<PinTraffic>> ReadPinTraffic() = 0;
    // Forgets the redirects the kernel followed before our rules were
    // there (its route exceptions), so that none moves the traffic still.
    virtual Result<void> ForgetLearnedRedirects() = 0;
};

}  // namespace wardlyn

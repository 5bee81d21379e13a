#pragma once

// A rule in the kernel beside each pin: an ARP packet that claims a pinned
// address with another MAC is dropped before the kernel learns from it. The
// neighbour entry can go (a link taken down, an adapter replugged) and the
// kernel then asks for the address at once; the rule holds meanwhile, while
// the program's own event is still on its way.

#include <compare>
#include <cstdint>
#include <span>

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

class IArpFilter {
public:
    virtual ~IArpFilter() = default;

    // Replaces every rule of ours by one per pin, at once: no moment passes
    // with neither the old rules nor the new ones.
    virtual Result<void> Replace(std::span<const FilteredPin> pins) = 0;
    // Takes every rule of ours away; nothing to do when there is none.
    virtual Result<void> Remove() = 0;
};

}  // namespace wardlyn

#pragma once

// The text of the kernel's rules (nftables) that guard the pins, built only
// from the program's own values: numbers, addresses and MACs it formats,
// and an interface name only when it holds nothing but plain characters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arp/arp_filter.h"

namespace wardlyn {

// The table of ours, in the arp family; no other table is ever named.
inline constexpr std::string_view kArpFilterTable = "wardlyn";

// One pin with the name of its interface, when it has a plain one: a
// replugged adapter comes back with a new index but the same name, and the
// rule holds for it before the pin has moved there.
struct NamedFilteredPin {
    FilteredPin pin;
    std::optional<std::string> ifName;
};

// True for a name of letters, digits, '.', '_' and '-', at most 15 long.
bool IsPlainInterfaceName(std::string_view name);

// One transaction that leaves our table holding exactly one rule per pin,
// whether the table was there before or not.
std::string ArpFilterReplaceBatch(std::span<const NamedFilteredPin> pins);
// One transaction that removes our table, whether it was there or not.
std::string ArpFilterRemoveBatch();

}  // namespace wardlyn

#pragma once

// The text of the kernel's rules (nftables) that refuse ICMP redirects on
// the interfaces of the pins, and the reading of their counters. A redirect
// forged in the gateway's name ("for this address, use me") would move the
// PC's traffic to whoever sent it while the pin stays, so none is taken on
// a protected interface. The table is ours alone, in the ip family ("table
// ip wardlyn"): redirects that move IPv4 traffic are the ones that walk
// around an IPv4 pin; the administrator's tables, of any family, stay as
// they are, and a drop in our chain holds whatever their chains accept.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arp/arp_filter.h"
#include "arp/arp_filter_rules.h"

namespace wardlyn {

inline constexpr std::string_view kRedirectFilterTable = "wardlyn";

// One interface whose redirects are refused.
struct RedirectInterface {
    std::uint32_t ifIndex = 0;
    std::optional<std::string> ifName;  // used only when it is plain

    bool operator==(const RedirectInterface&) const = default;
};

// The interfaces of the pins, each once, in the order of first mention.
std::vector<RedirectInterface> RedirectInterfacesOf(std::span<const NamedFilteredPin> pins);

// One transaction that leaves our table holding exactly one rule per
// interface, whether it was there before or not; each rule names its
// interface's index in its comment, where the counter's reading finds it.
std::string RedirectFilterReplaceBatch(std::span<const RedirectInterface> interfaces,
                                       std::string_view moreChains = {});
// One transaction that removes our table, whether it was there or not.
std::string RedirectFilterRemoveBatch();
// The whole of the kernel's rules of ours in one transaction: the ARP
// table's rules and the redirect rules of the same pins, or neither.
std::string KernelRulesReplaceBatch(std::span<const NamedFilteredPin> pins);
std::string KernelRulesRemoveBatch();

// The command that lists our table with its counters.
std::string RedirectFilterListCommand();

// The counters in nft's listing of our table, by the index in each rule's
// comment; lines that are not our rules are passed over.
std::vector<RedirectCount> ParseRefusedRedirects(std::string_view listing);

// Beside them, in the same table, one rule per pin that counts the PC's
// packets routed through the pinned address: whether the PC uses the pin,
// which a neighbour entry's "used" time does not tell (the kernel's fast
// path leaves it). A counter and no verdict: nothing is held up.
std::string PinTrafficRules(std::span<const NamedFilteredPin> pins);
std::vector<PinTraffic> ParsePinTraffic(std::string_view listing);

}  // namespace wardlyn

#include "arp/arp_filter_rules.h"

#include <algorithm>
#include <cctype>

#include "arp/address_text.h"

namespace wardlyn {

bool IsPlainInterfaceName(std::string_view name) {
    // IFNAMSIZ less its terminating zero.
    constexpr std::size_t kLongestName = 15;
    if (name.empty() || name.size() > kLongestName) return false;
    return std::ranges::all_of(name, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return std::isalnum(byte) != 0 || c == '.' || c == '_' || c == '-';
    });
}

namespace {

std::string TableHeader() {
    // Declaring the table first makes the deletion that follows succeed
    // also when there was none.
    const std::string table = "table arp " + std::string(kArpFilterTable);
    return table + "\ndelete " + table + "\n";
}

std::string Rule(const NamedFilteredPin& named) {
    const FilteredPin& pin = named.pin;
    const std::string where = named.ifName && IsPlainInterfaceName(*named.ifName)
                                  ? "meta iifname \"" + *named.ifName + "\""
                                  : "meta iif " + std::to_string(pin.ifIndex);
    return "    " + where + " arp htype 1 arp ptype 0x0800 arp saddr ip " +
           Ipv4Text(pin.address).str() +
           " arp saddr ether != " + MacWithColons(MacText(pin.mac.data()).view()) +
           " counter drop\n";
}

}  // namespace

std::string ArpFilterReplaceBatch(std::span<const NamedFilteredPin> pins) {
    // The kernel learns from an ARP packet after this hook (arp_process
    // runs behind NF_ARP_IN): a packet dropped here never reaches the
    // neighbour table, while the program's packet socket still sees it.
    std::string batch = TableHeader();
    batch += "table arp " + std::string(kArpFilterTable) +
             " {\n  chain input {\n    type filter hook input priority 0; policy accept;\n";
    for (const NamedFilteredPin& pin : pins) batch += Rule(pin);
    return batch + "  }\n}\n";
}

std::string ArpFilterRemoveBatch() {
    return TableHeader();
}

}  // namespace wardlyn

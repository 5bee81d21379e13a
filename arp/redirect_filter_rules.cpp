#include "arp/redirect_filter_rules.h"

#include <algorithm>
#include <charconv>

#include "arp/address_text.h"
#include "arp/gateway_knowledge.h"
#include "arp/nft_listing.h"

namespace wardlyn {

namespace {

constexpr std::string_view kIndexComment = "comment \"ifindex ";
constexpr std::string_view kTrafficComment = "sent via ";

std::string Table() {
    return "table ip " + std::string(kRedirectFilterTable);
}

std::string TableHeader() {
    // Declaring the table first makes the deletion that follows succeed
    // also when there was none.
    return Table() + "\ndelete " + Table() + "\n";
}

std::string Rule(const RedirectInterface& interface) {
    const std::string where = interface.ifName && IsPlainInterfaceName(*interface.ifName)
                                  ? "meta iifname \"" + *interface.ifName + "\""
                                  : "meta iif " + std::to_string(interface.ifIndex);
    return "    " + where + " icmp type redirect counter drop comment \"ifindex " +
           std::to_string(interface.ifIndex) + "\"\n";
}

// Calls each with every line of text, without its line end.
template <class Each>
void ForEachLine(std::string_view text, Each each) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        each(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

}  // namespace

std::vector<RedirectInterface> RedirectInterfacesOf(std::span<const NamedFilteredPin> pins) {
    std::vector<RedirectInterface> interfaces;
    for (const NamedFilteredPin& named : pins) {
        const bool known = std::ranges::any_of(interfaces, [&](const RedirectInterface& seen) {
            return seen.ifIndex == named.pin.ifIndex;
        });
        if (!known) interfaces.push_back({named.pin.ifIndex, named.ifName});
    }
    return interfaces;
}

std::string RedirectFilterReplaceBatch(std::span<const RedirectInterface> interfaces,
                                       std::string_view moreChains) {
    // The input hook sees the redirect before icmp_rcv acts on it: dropped
    // here, it never becomes a route exception.
    std::string batch = TableHeader();
    batch +=
        Table() + " {\n  chain input {\n    type filter hook input priority 0; policy accept;\n";
    for (const RedirectInterface& interface : interfaces) batch += Rule(interface);
    return batch + "  }\n" + std::string(moreChains) + "}\n";
}

std::string PinTrafficRules(std::span<const NamedFilteredPin> pins) {
    std::string chain =
        "  chain postrouting {\n    type filter hook postrouting priority 0; policy accept;\n";
    for (const NamedFilteredPin& named : pins) {
        const std::string where = named.ifName && IsPlainInterfaceName(*named.ifName)
                                      ? "meta oifname \"" + *named.ifName + "\""
                                      : "meta oif " + std::to_string(named.pin.ifIndex);
        const std::string address = Ipv4Text(named.pin.address).str();
        chain += "    " + where + " rt ip nexthop " + address + " counter comment \"" +
                 std::string(kTrafficComment) + address + "\"\n";
    }
    return chain + "  }\n";
}

std::vector<PinTraffic> ParsePinTraffic(std::string_view listing) {
    std::vector<PinTraffic> counts;
    ForEachLine(listing, [&](std::string_view line) {
        if (line.find("rt ip nexthop") == std::string_view::npos) return;
        const auto packets = NumberAfter(line, "counter packets ");
        const auto at = line.find(kTrafficComment);
        if (!packets || at == std::string_view::npos) return;
        std::string_view rest = line.substr(at + kTrafficComment.size());
        rest = rest.substr(0, rest.find('"'));
        if (const auto address = ParseIpv4(rest)) counts.push_back({*address, *packets});
    });
    return counts;
}

std::string RedirectFilterRemoveBatch() {
    return TableHeader();
}

std::string KernelRulesReplaceBatch(std::span<const NamedFilteredPin> pins) {
    return ArpFilterReplaceBatch(pins) +
           RedirectFilterReplaceBatch(RedirectInterfacesOf(pins), PinTrafficRules(pins));
}

std::string KernelRulesRemoveBatch() {
    return ArpFilterRemoveBatch() + RedirectFilterRemoveBatch();
}

std::string RedirectFilterListCommand() {
    return "list " + Table();
}

std::vector<RedirectCount> ParseRefusedRedirects(std::string_view listing) {
    std::vector<RedirectCount> counts;
    ForEachLine(listing, [&](std::string_view line) {
        if (line.find("icmp type redirect") == std::string_view::npos) return;
        const auto packets = NumberAfter(line, "counter packets ");
        const auto ifIndex = NumberAfter(line, kIndexComment);
        if (!packets || !ifIndex || *ifIndex == 0 || *ifIndex > UINT32_MAX) return;
        counts.push_back({static_cast<std::uint32_t>(*ifIndex), {}, *packets});
    });
    return counts;
}

}  // namespace wardlyn

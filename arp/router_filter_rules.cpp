#include "arp/router_filter_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "arp/address_text.h"
#include "arp/arp_filter_rules.h"
#include "arp/nft_listing.h"

namespace wardlyn {

namespace {

constexpr std::string_view kIndexComment = "comment \"ifindex ";

struct KindWord {
    RouterRefusalKind kind;
    std::string_view word;
};
constexpr KindWord kKindWords[] = {
    {RouterRefusalKind::OtherMac, "other mac"},
    {RouterRefusalKind::OtherAddress, "other address"},
    {RouterRefusalKind::OtherLinkLayerOption, "other link-layer option"},
};

std::string_view WordOf(RouterRefusalKind kind) {
    for (const KindWord& each : kKindWords) {
        if (each.kind == kind) return each.word;
    }
    return {};
}

std::string TableOf(RouterFilterHook hook) {
    return std::string(hook == RouterFilterHook::Input ? "table ip6 " : "table netdev ") +
           std::string(kRouterFilterTable);
}

std::string Header(RouterFilterHook hook) {
    // Declaring the table first makes the deletion that follows succeed
    // also when there was none.
    return TableOf(hook) + "\ndelete " + TableOf(hook) + "\n";
}

bool HasPlainName(const RouterPin& pin) {
    return pin.ifName && IsPlainInterfaceName(*pin.ifName);
}

std::string Where(const RouterPin& pin) {
    return HasPlainName(pin) ? "meta iifname \"" + *pin.ifName + "\" "
                             : "meta iif " + std::to_string(pin.ifIndex) + " ";
}

std::string Mac(const MacAddress& mac) {
    return MacWithColons(MacText(mac.data()).view());
}

std::string MacNumber(const MacAddress& mac) {
    char text[15];
    std::snprintf(text, sizeof text, "0x%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

std::string Comment(std::uint32_t ifIndex, RouterRefusalKind kind) {
    return " counter drop comment \"ifindex " + std::to_string(ifIndex) + " " +
           std::string(WordOf(kind)) + "\"\n";
}

// The pins on the same interface as pins[first], the first of them there.
std::vector<const RouterPin*> SameInterface(std::span<const RouterPin> pins, std::size_t first) {
    std::vector<const RouterPin*> same;
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].ifIndex != pins[first].ifIndex) continue;
        if (i < first) return {};  // written with the earlier one
        same.push_back(&pins[i]);
    }
    return same;
}

template <class Each>
std::string Listed(const std::vector<const RouterPin*>& pins, Each each) {
    if (pins.size() == 1) return each(*pins.front());
    std::string set = "{ ";
    for (std::size_t i = 0; i < pins.size(); ++i) set += (i ? ", " : "") + each(*pins[i]);
    return set + " }";
}

// The rules of one interface's routers; the ingress hook's chain is its
// own, bound to the device, so its rules need not name it.
std::string InterfaceRules(const std::vector<const RouterPin*>& pins, bool named) {
    const RouterPin& first = *pins.front();
    const std::string where = named ? "    " + Where(first) : std::string("    ");
    const std::string both = "icmpv6 type { nd-router-advert, nd-redirect } ";
    std::string rules;
    rules += where + both +
             "ether saddr != " + Listed(pins, [](const RouterPin& pin) { return Mac(pin.mac); }) +
             Comment(first.ifIndex, RouterRefusalKind::OtherMac);
    rules += where + both + "ip6 saddr != " +
             Listed(pins, [](const RouterPin& pin) { return Ipv6Text(pin.linkLocal); }) +
             Comment(first.ifIndex, RouterRefusalKind::OtherAddress);
    if (pins.size() > 1) {
        // Each router's MAC with its own address, not another's.
        rules += where + both + "ether saddr . ip6 saddr != { ";
        for (std::size_t i = 0; i < pins.size(); ++i) {
            rules += (i ? ", " : "") + Mac(pins[i]->mac) + " . " + Ipv6Text(pins[i]->linkLocal);
        }
        rules += " }" + Comment(first.ifIndex, RouterRefusalKind::OtherAddress);
    }
    for (const RouterPin* pin : pins) {
        // Options begin 128 bits into the ICMPv6 header; a source
        // link-layer option of one unit starts with the bytes 1, 1.
        // An advertisement without options has no 64 bits there: the
        // rule does not match it, and it claims no address.
        const std::string option = pin->linkLayerOptionFirst
                                       ? " @th,128,64 != 0x0101" + MacNumber(pin->mac).substr(2)
                                       : " @th,128,16 0x0101 @th,144,48 != " + MacNumber(pin->mac);
        rules += where + "icmpv6 type nd-router-advert ether saddr " + Mac(pin->mac) + option +
                 Comment(first.ifIndex, RouterRefusalKind::OtherLinkLayerOption);
    }
    return rules;
}

}  // namespace

std::string Ipv6Text(const Ipv6Address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, address.data(), text, sizeof text) == nullptr) return "::";
    return text;
}

std::string RouterFilterReplaceBatch(std::span<const RouterPin> pins, RouterFilterHook hook) {
    std::string batch = Header(RouterFilterHook::Input) + Header(RouterFilterHook::Ingress);
    batch += TableOf(hook) + " {\n";
    if (hook == RouterFilterHook::Input) {
        // Before the administrator's filter chains (priority 0), so that
        // ours counts what theirs would drop as well.
        batch += "  chain input {\n    type filter hook input priority -150; policy accept;\n";
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const auto same = SameInterface(pins, i);
            if (!same.empty()) batch += InterfaceRules(same, true);
        }
        batch += "  }\n";
    } else {
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const auto same = SameInterface(pins, i);
            if (same.empty() || !HasPlainName(pins[i])) continue;
            batch += "  chain ingress" + std::to_string(pins[i].ifIndex) +
                     " {\n    type filter hook ingress device \"" + *pins[i].ifName +
                     "\" priority -150; policy accept;\n" + InterfaceRules(same, false) + "  }\n";
        }
    }
    return batch + "}\n";
}

std::string RouterFilterRemoveBatch() {
    return Header(RouterFilterHook::Input) + Header(RouterFilterHook::Ingress);
}

std::string RouterFilterListCommand(RouterFilterHook hook) {
    return "list " + TableOf(hook);
}

std::vector<RouterRefusal> ParseRouterRefusals(std::string_view listing) {
    std::vector<RouterRefusal> counts;
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        const std::string_view line = listing.substr(0, end);
        listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
        const auto packets = NumberAfter(line, "counter packets ");
        const auto ifIndex = NumberAfter(line, kIndexComment);
        if (!packets || !ifIndex || *ifIndex == 0 || *ifIndex > UINT32_MAX) continue;
        const auto at = line.find(kIndexComment);
        std::string_view rest = line.substr(at + kIndexComment.size());
        rest = rest.substr(rest.find(' ') + 1);
        rest = rest.substr(0, rest.find('"'));
        for (const KindWord& each : kKindWords) {
            if (rest != each.word) continue;
            const auto ifIndex32 = static_cast<std::uint32_t>(*ifIndex);
            const auto known = std::ranges::find_if(counts, [&](const RouterRefusal& count) {
                return count.ifIndex == ifIndex32 && count.kind == each.kind;
            });
            if (known != counts.end()) {
                known->packets += *packets;
            } else {
                counts.push_back({ifIndex32, each.kind, *packets});
            }
        }
    }
    return counts;
}

}  // namespace wardlyn

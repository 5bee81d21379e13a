/*
 * Joins links and default routes into one adapter list, matching them by interface index.
 * BuildAdapterList takes both vectors by value, so it can filter, sort and move from its own
 * copies.
 */
#include "arp/netlink/adapters.h"

#include <algorithm>

#include "arp/address_text.h"

namespace wardlyn::netlink {
namespace {

constexpr const char* kNoGateway = "0.0.0.0";

std::vector<std::string> GatewaysOf(std::uint32_t ifIndex,
                                    const std::vector<DefaultGateway>& gateways) {
    std::vector<std::string> texts;
    for (const DefaultGateway& gateway : gateways) {
        if (gateway.ifIndex == ifIndex) {
            texts.push_back(Ipv4Text(gateway.gateway).str());
        }
    }
    // Keeps GatewayList from being empty for those who read it.
    if (texts.empty()) {
        texts.emplace_back(kNoGateway);
    }
    return texts;
}

}  // namespace

AdapterList BuildAdapterList(std::vector<LinkInfo> links, std::vector<DefaultGateway> gateways) {
    std::erase_if(links, [](const LinkInfo& link) { return link.loopback; });
    std::sort(links.begin(), links.end(),
              [](const LinkInfo& a, const LinkInfo& b) { return a.index < b.index; });
    // Sorted before the loop because GatewaysOf keeps the order it is given, and that becomes the
    // adapter's gateway order.
    SortByMetric(gateways);

    AdapterList adapters;
    adapters.reserve(links.size());
    for (LinkInfo& link : links) {
        adapters.push_back({link.index, std::move(link.name), GatewaysOf(link.index, gateways)});
    }
    return adapters;
}

}  // namespace wardlyn::netlink

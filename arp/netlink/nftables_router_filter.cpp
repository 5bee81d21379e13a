#include "arp/netlink/nftables_router_filter.h"

namespace wardlyn::netlink {

NftablesRouterFilter::NftablesRouterFilter(RouterFilterHook hook) : m_hook(hook) {}
NftablesRouterFilter::~NftablesRouterFilter() = default;

Result<void> NftablesRouterFilter::Replace(std::span<const RouterPin> pins) {
    return m_nftables.Run(RouterFilterReplaceBatch(pins, m_hook));
}

Result<void> NftablesRouterFilter::Remove() {
    return m_nftables.Run(RouterFilterRemoveBatch());
}

Result<std::vector<RouterRefusal>> NftablesRouterFilter::ReadRefusals() {
    if (auto listed = m_nftables.Run(RouterFilterListCommand(m_hook)); !listed) {
        return Fail(listed.error());
    }
    return ParseRouterRefusals(m_nftables.Output());
}

}  // namespace wardlyn::netlink

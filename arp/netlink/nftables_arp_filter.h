#pragma once

// The kernel's ARP rules through libnftables, in a table of ours in the arp
// family ("table arp wardlyn"): the administrator's own tables and rules
// stay as they are, and ours goes as a whole. Its sibling in the ip family
// ("table ip wardlyn") refuses redirects on the pins' interfaces, and is
// written and removed in the same transactions.

#include <map>
#include <memory>
#include <span>
#include <string>

#include "arp/arp_filter.h"
#include "arp/netlink/nftables_context.h"

namespace wardlyn::netlink {

class NftablesArpFilter final : public IArpFilter {
public:
    NftablesArpFilter();
    ~NftablesArpFilter() override;
    NftablesArpFilter(const NftablesArpFilter&) = delete;
    NftablesArpFilter& operator=(const NftablesArpFilter&) = delete;

    Result<void> Replace(std::span<const FilteredPin> pins) override;
    Result<void> Remove() override;
    Result<std::vector<RedirectCount>> ReadRefusedRedirects() override;
    Result<void> ForgetLearnedRedirects() override;
    Result<std::vector<PinTraffic>> ReadPinTraffic() override;

private:
    // The names of the interfaces the redirect rules were last written for.
    std::map<std::uint32_t, std::string> m_redirectNames;

    NftablesContext m_nftables;
};

}  // namespace wardlyn::netlink

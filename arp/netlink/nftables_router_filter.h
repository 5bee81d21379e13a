#pragma once

// The kernel's rules for router advertisements and redirects through
// libnftables, in a table of ours (see router_filter_rules.h): written and
// removed as a whole, each in one transaction, beside the administrator's
// own tables and the IPv4 side's.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "arp/netlink/nftables_context.h"
#include "arp/router_filter_rules.h"
#include "platform/error.h"

namespace wardlyn::netlink {

class NftablesRouterFilter final {
public:
    explicit NftablesRouterFilter(RouterFilterHook hook = RouterFilterHook::Input);
    ~NftablesRouterFilter();
    NftablesRouterFilter(const NftablesRouterFilter&) = delete;
    NftablesRouterFilter& operator=(const NftablesRouterFilter&) = delete;

    // Replaces every rule of ours by those of pins, at once.
    Result<void> Replace(std::span<const RouterPin> pins);
    // Takes our tables away; nothing to do when there is none.
    Result<void> Remove();
    // The counters of the rules in force.
    Result<std::vector<RouterRefusal>> ReadRefusals();

private:
    RouterFilterHook m_hook;
    NftablesContext m_nftables;
};

}  // namespace wardlyn::netlink

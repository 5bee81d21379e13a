#include "arp/netlink/nftables_arp_filter.h"

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "arp/arp_filter_rules.h"
#include "arp/redirect_filter_rules.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::netlink {

NftablesArpFilter::NftablesArpFilter() = default;
NftablesArpFilter::~NftablesArpFilter() = default;

Result<void> NftablesArpFilter::Replace(std::span<const FilteredPin> pins) {
    std::vector<NamedFilteredPin> named;
    named.reserve(pins.size());
    for (const FilteredPin& pin : pins) {
        char name[IF_NAMESIZE] = {};
        std::optional<std::string> ifName;
        if (::if_indextoname(pin.ifIndex, name) != nullptr) ifName = name;
        named.push_back({pin, std::move(ifName)});
    }
    const auto written = m_nftables.Run(KernelRulesReplaceBatch(named));
    if (!written) return written;
    m_redirectNames.clear();
    for (const RedirectInterface& interface : RedirectInterfacesOf(named)) {
        m_redirectNames[interface.ifIndex] = interface.ifName.value_or("");
    }
    return {};
}

Result<void> NftablesArpFilter::Remove() {
    return m_nftables.Run(KernelRulesRemoveBatch());
}

Result<std::vector<RedirectCount>> NftablesArpFilter::ReadRefusedRedirects() {
    if (auto listed = m_nftables.Run(RedirectFilterListCommand()); !listed) {
        return Fail(listed.error());
    }
    std::vector<RedirectCount> counts = ParseRefusedRedirects(m_nftables.Output());
    for (RedirectCount& count : counts) {
        if (const auto name = m_redirectNames.find(count.ifIndex); name != m_redirectNames.end()) {
            count.ifName = name->second;
        }
    }
    return counts;
}

Result<std::vector<PinTraffic>> NftablesArpFilter::ReadPinTraffic() {
    if (auto listed = m_nftables.Run(RedirectFilterListCommand()); !listed) {
        return Fail(listed.error());
    }
    return ParsePinTraffic(m_nftables.Output());
}

Result<void> NftablesArpFilter::ForgetLearnedRedirects() {
    // IPv4 keeps what it learned from redirects as exceptions of the
    // routes' next hops, and no netlink request removes them (RTM_DELROUTE
    // deletes routes alone; an identical route written again keeps its
    // next hop and their exceptions). The route cache's flush is the one
    // way, and it is a sysctl: the service's unit leaves that one file
    // writable among the read-only tunables. Where it cannot be written the
    // rule holds from now on all the same, and what was learned expires by
    // itself within minutes.
    const UniqueFd flush{::open("/proc/sys/net/ipv4/route/flush", O_WRONLY | O_CLOEXEC)};
    if (!flush.Valid()) return Fail(ErrorKind::PermissionDenied, "the route cache's flush", errno);
    if (::write(flush.Get(), "1\n", 2) != 2) {
        return Fail(ErrorKind::System, "the route cache's flush", errno);
    }
    return {};
}

}  // namespace wardlyn::netlink

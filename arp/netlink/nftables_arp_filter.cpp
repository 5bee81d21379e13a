#include "arp/netlink/nftables_arp_filter.h"

#include <fcntl.h>
#include <net/if.h>
#include <nftables/libnftables.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "arp/arp_filter_rules.h"
#include "arp/redirect_filter_rules.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::netlink {

void NftablesArpFilter::ContextFree::operator()(nft_ctx* context) const {
    nft_ctx_free(context);
}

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
    const auto written = Run(KernelRulesReplaceBatch(named));
    if (!written) return written;
    m_redirectNames.clear();
    for (const RedirectInterface& interface : RedirectInterfacesOf(named)) {
        m_redirectNames[interface.ifIndex] = interface.ifName.value_or("");
    }
    return {};
}

Result<void> NftablesArpFilter::Remove() {
    return Run(KernelRulesRemoveBatch());
}

Result<std::vector<RedirectCount>> NftablesArpFilter::ReadRefusedRedirects() {
    if (auto listed = Run(RedirectFilterListCommand()); !listed) return Fail(listed.error());
    std::vector<RedirectCount> counts =
        ParseRefusedRedirects(nft_ctx_get_output_buffer(m_context.get()));
    for (RedirectCount& count : counts) {
        if (const auto name = m_redirectNames.find(count.ifIndex); name != m_redirectNames.end()) {
            count.ifName = name->second;
        }
    }
    return counts;
}

Result<std::vector<PinTraffic>> NftablesArpFilter::ReadPinTraffic() {
    if (auto listed = Run(RedirectFilterListCommand()); !listed) return Fail(listed.error());
    return ParsePinTraffic(nft_ctx_get_output_buffer(m_context.get()));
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

Result<void> NftablesArpFilter::Run(const std::string& batch) {
    if (!m_context) {
        m_context.reset(nft_ctx_new(NFT_CTX_DEFAULT));
        if (!m_context) return Fail(ErrorKind::System, "nftables: no context");
        // Its messages come back to us rather than to the standard streams.
        (void)nft_ctx_buffer_output(m_context.get());
        (void)nft_ctx_buffer_error(m_context.get());
    }
    errno = 0;
    if (nft_run_cmd_from_buffer(m_context.get(), batch.c_str()) == 0) return {};
    const int errnum = errno;
    std::string_view said = nft_ctx_get_error_buffer(m_context.get());
    // The first line says why; the rest repeats our own text.
    said = said.substr(0, said.find('\n'));
    const ErrorKind kind = said.find("Operation not permitted") != std::string_view::npos
                               ? ErrorKind::PermissionDenied
                               : ErrorKind::System;
    return Fail(kind, "nftables: " + std::string(said), kind == ErrorKind::System ? 0 : errnum);
}

}  // namespace wardlyn::netlink

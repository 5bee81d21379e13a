#include "arp/netlink/nftables_arp_filter.h"

#include <net/if.h>
#include <nftables/libnftables.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "arp/arp_filter_rules.h"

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
    return Run(ArpFilterReplaceBatch(named));
}

Result<void> NftablesArpFilter::Remove() {
    return Run(ArpFilterRemoveBatch());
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

#include "arp/netlink/nftables_context.h"

#include <nftables/libnftables.h>

#include <cerrno>
#include <string_view>

namespace wardlyn::netlink {

void NftablesContext::ContextFree::operator()(nft_ctx* context) const {
    nft_ctx_free(context);
}

NftablesContext::NftablesContext() = default;
NftablesContext::~NftablesContext() = default;

Result<void> NftablesContext::Run(const std::string& batch) {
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

const char* NftablesContext::Output() const {
    return m_context ? nft_ctx_get_output_buffer(m_context.get()) : "";
}

}  // namespace wardlyn::netlink

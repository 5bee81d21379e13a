#pragma once

// One libnftables context of ours, made on its first command: its output and
// its errors come back to us rather than to the standard streams, and a
// failed command becomes an Error.

#include <memory>
#include <string>

#include "platform/error.h"

struct nft_ctx;

namespace wardlyn::netlink {

class NftablesContext final {
public:
    NftablesContext();
    ~NftablesContext();
    NftablesContext(const NftablesContext&) = delete;
    NftablesContext& operator=(const NftablesContext&) = delete;

    // Runs a batch of nft commands in one transaction.
    Result<void> Run(const std::string& batch);
    // What the last command printed; empty before the first.
    const char* Output() const;

private:
    struct ContextFree {
        void operator()(nft_ctx* context) const;
    };
    std::unique_ptr<nft_ctx, ContextFree> m_context;
};

}  // namespace wardlyn::netlink

#pragma once

// The owner probe on an AF_PACKET socket of one interface: the echo request
// goes out as a whole Ethernet frame addressed to the pinned MAC, and the
// replies come back through a kernel packet filter that keeps only echo
// replies from the pinned MAC and the gateway's address whose identifier and
// sequence are those of a request still waiting. A flood of forged replies
// (whose sender cannot guess them) is dropped in the kernel and never fills
// the socket's buffer; what passes is checked again here, payload and all.

#include <cstdint>
#include <span>
#include <vector>

#include <linux/filter.h>

#include "arp/netlink/echo_tokens.h"
#include "arp/owner_probe.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::netlink {

// The filter program for replies from gateway and pinnedMac to the requests
// with waiting's identifiers and sequences (at most EchoTokens::kOutstanding).
std::vector<sock_filter> EchoReplyFilter(std::uint32_t gateway, const MacAddress& pinnedMac,
                                         std::span<const EchoToken> waiting);

class OwnerProbeSocket final : public IOwnerProbe {
public:
    Result<void> Send(std::uint32_t ifIndex, std::uint32_t gatewayAddress,
                      const MacAddress& pinnedMac) override;
    Result<OwnerAnswers> Drain() override;
    int Fd() const override { return m_fd.Valid() ? m_fd.Get() : -1; }

private:
    Result<void> Open(std::uint32_t ifIndex, std::uint32_t gatewayAddress,
                      const MacAddress& pinnedMac, std::uint32_t ownIp);
    Result<void> RefreshFilter();
    bool Counts(const EchoReply& reply, EchoTokens::Clock::time_point now);

    UniqueFd m_fd;
    std::uint32_t m_ifIndex = 0;
    std::uint32_t m_gateway = 0;
    MacAddress m_pinnedMac{};
    MacAddress m_ownMac{};
    std::uint32_t m_ownIp = 0;  // the source of the requests still waiting
    EchoTokens m_tokens;
};

}  // namespace wardlyn::netlink

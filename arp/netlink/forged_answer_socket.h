#pragma once

// The forged-answer watch on AF_PACKET sockets. A kernel packet filter
// keeps only ARP packets that claim the gateway's address with another MAC,
// and the socket's small buffer is read once per tick: under a flood the
// kernel drops what does not fit and counts it, so the program's cost stays
// a few reads every few seconds whatever the rate. A second filter counts
// the frames that come from the pinned MAC, which tell that its owner is
// still there.

#include <linux/filter.h>

#include <optional>
#include <span>
#include <vector>

#include "arp/forged_answer_watch.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::netlink {

// The sender MAC of an ARP packet (from the ARP header on) that claims
// address with a MAC other than mac; nothing for any other packet.
std::optional<MacAddress> ForgedClaim(std::span<const std::uint8_t> packet, std::uint32_t address,
                                      const MacAddress& mac);

// Whether an ARP packet (from the ARP header on) is a reply from pinnedMac
// for address to ownMac at one of ownAddresses.
bool IsReplyFromPin(std::span<const std::uint8_t> packet, std::uint32_t address,
                    const MacAddress& pinnedMac, const MacAddress& ownMac,
                    std::span<const std::uint32_t> ownAddresses);

// The kernel filter that keeps the packets IsReplyFromPin accepts (at most
// kOwnAddresses of the addresses are compared).
inline constexpr std::size_t kOwnAddresses = 8;
std::vector<sock_filter> PinReplyFilter(std::uint32_t address, const MacAddress& pinnedMac,
                                        const MacAddress& ownMac,
                                        std::span<const std::uint32_t> ownAddresses);

class ForgedAnswerSocket final : public IForgedAnswerWatch {
public:
    Result<void> Arm(std::uint32_t ifIndex, std::uint32_t address, const MacAddress& mac) override;
    void Disarm() override {
        m_fd = UniqueFd();
        m_pinReplies = UniqueFd();
    }
    bool Armed() const override { return m_fd.Valid(); }
    Result<ForgedAnswers> Drain() override;

private:
    UniqueFd m_fd;          // ARP claims of the address by other MACs
    UniqueFd m_pinReplies;  // ARP replies from the pinned MAC to this host
    std::uint32_t m_address = 0;
    MacAddress m_mac{};
};

}  // namespace wardlyn::netlink

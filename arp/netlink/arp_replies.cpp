#include "arp/netlink/arp_replies.h"

#include "arp/netlink/arp_packet.h"

namespace wardlyn::netlink {

std::optional<MacAddress> AnswerFor(std::span<const std::uint8_t> packet, std::uint32_t receivedOn,
                                    std::uint32_t askingIf, std::uint32_t askedIp) {
    // A reply that came in on another link answers nobody's question of ours.
    if (receivedOn != askingIf) {
        return std::nullopt;
    }
    return ParseArpReply(packet, askedIp);
}

}  // namespace wardlyn::netlink

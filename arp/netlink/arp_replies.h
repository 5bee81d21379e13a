#pragma once

// The answers that come back to one ARP request.

#include <cstdint>
#include <span>

#include "arp/ip_types.h"

namespace wardlyn::netlink {

// Keeps the first MAC that answered for the asked address on the asking
// interface, and every other distinct MAC that answered after it: a second
// MAC means someone is racing the real owner.
class ArpReplyCollector {
public:
    ArpReplyCollector(std::uint32_t ifIndex, std::uint32_t askedIp);

    // Takes one packet received on interface receivedOn; true when it was an
    // answer to the request.
    bool Offer(std::span<const std::uint8_t> packet, std::uint32_t receivedOn);

    bool HasAnswer() const { return m_hasAnswer; }
    const ArpReply& Reply() const { return m_reply; }

private:
    void Record(const MacAddress& mac);

    std::uint32_t m_askedIp = 0;
    bool m_hasAnswer = false;
    ArpReply m_reply;
};

}  // namespace wardlyn::netlink

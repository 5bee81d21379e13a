#include "arp/netlink/arp_replies.h"

#include <algorithm>

#include "arp/netlink/arp_packet.h"

namespace wardlyn::netlink {

ArpReplyCollector::ArpReplyCollector(std::uint32_t ifIndex, std::uint32_t askedIp)
    : m_askedIp(askedIp) {
    m_reply.ifIndex = ifIndex;
}

bool ArpReplyCollector::Offer(std::span<const std::uint8_t> packet, std::uint32_t receivedOn) {
    // A reply that came in on another link answers nobody's question of ours.
    if (receivedOn != m_reply.ifIndex) {
        return false;
    }
    const auto mac = ParseArpReply(packet, m_askedIp);
    if (!mac) {
        return false;
    }
    Record(*mac);
    return true;
}

void ArpReplyCollector::Record(const MacAddress& mac) {
    if (!m_hasAnswer) {
        m_reply.mac = mac;
        m_hasAnswer = true;
        return;
    }
    const auto& others = m_reply.otherMacs;
    if (mac == m_reply.mac || std::find(others.begin(), others.end(), mac) != others.end()) {
        return;
    }
    m_reply.otherMacs.push_back(mac);
}

}  // namespace wardlyn::netlink

#pragma once

// The answers that come back to an ARP request.

#include <cstdint>
#include <optional>
#include <span>

#include "arp/ip_types.h"

namespace wardlyn::netlink {

// The MAC that a packet received on interface receivedOn gives for askedIp,
// when it is a reply from askedIp that came in on the asking interface.
std::optional<MacAddress> AnswerFor(std::span<const std::uint8_t> packet, std::uint32_t receivedOn,
                                    std::uint32_t askingIf, std::uint32_t askedIp);

}  // namespace wardlyn::netlink

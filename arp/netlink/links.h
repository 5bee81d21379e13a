#pragma once

// The network interfaces (links).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_socket.h"
#include "platform/error.h"

namespace wardlyn::netlink {

struct LinkInfo {
    std::uint32_t index = 0;
    std::string name;
    bool loopback = false;
};

// One RTM_NEWLINK message; nothing for other messages.
std::optional<LinkInfo> ParseLink(Bytes message);

// Every interface, in the kernel's order.
Result<std::vector<LinkInfo>> DumpLinks(NetlinkSocket& socket);

}  // namespace wardlyn::netlink

#include "arp/netlink/router_neighbours.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "arp/netlink/dump.h"

namespace wardlyn::netlink {
namespace {

ndmsg NeighbourHeader(std::uint32_t ifIndex, std::uint16_t state, std::uint8_t flags) {
    ndmsg header{};
    header.ndm_family = AF_INET6;
    header.ndm_ifindex = static_cast<int>(ifIndex);
    header.ndm_state = state;
    header.ndm_flags = flags;
    return header;
}

bool AlreadyGone(int errnum) {
    return errnum == ENOENT;
}

}  // namespace

bool IsOwnPin(const Ipv6Neighbour& entry) {
    return (entry.state & NUD_PERMANENT) != 0 && entry.protocol == kOwnEntryProtocol;
}

std::optional<Ipv6Neighbour> ParseIpv6Neighbour(Bytes message) {
    const auto body = ReadBody<ndmsg>(message);
    if (!body || (body->type != RTM_NEWNEIGH && body->type != RTM_DELNEIGH) ||
        body->header.ndm_family != AF_INET6 || (body->header.ndm_flags & NTF_PROXY) != 0) {
        return std::nullopt;
    }
    Ipv6Neighbour entry;
    entry.ifIndex = static_cast<std::uint32_t>(body->header.ndm_ifindex);
    entry.state = body->header.ndm_state;
    entry.router = (body->header.ndm_flags & NTF_ROUTER) != 0;
    bool hasAddress = false;
    ForEachAttribute(body->attributes, [&](std::uint16_t type, Bytes payload) {
        if (type == NDA_DST && payload.size() == entry.address.size()) {
            std::memcpy(entry.address.data(), payload.data(), entry.address.size());
            hasAddress = true;
        } else if (type == NDA_LLADDR && payload.size() == MacAddress{}.size()) {
            MacAddress mac;
            std::memcpy(mac.data(), payload.data(), mac.size());
            entry.mac = mac;
        } else if (type == NDA_PROTOCOL && payload.size() == sizeof entry.protocol) {
            std::memcpy(&entry.protocol, payload.data(), sizeof entry.protocol);
        }
    });
    if (!hasAddress) {
        return std::nullopt;
    }
    return entry;
}

Result<std::optional<Ipv6Neighbour>> ReadIpv6Neighbour(NetlinkSocket& socket, std::uint32_t ifIndex,
                                                       const Ipv6Address& address) {
    // A dump of the family, not a get of one entry: kernels before 4.20
    // answer RTM_GETNEIGH only as a dump.
    auto table = DumpTable<Ipv6Neighbour>(socket, RTM_GETNEIGH, NeighbourHeader(0, 0, 0),
                                          "RTM_GETNEIGH", OneRowEach(ParseIpv6Neighbour));
    if (!table) {
        return Fail(table.error());
    }
    const auto found = std::ranges::find_if(*table, [&](const Ipv6Neighbour& entry) {
        return entry.ifIndex == ifIndex && entry.address == address;
    });
    if (found == table->end()) {
        return std::optional<Ipv6Neighbour>{};
    }
    return std::optional<Ipv6Neighbour>{*found};
}

NetlinkRequest PinRequest(std::uint32_t ifIndex, const Ipv6Address& router, const MacAddress& mac) {
    NetlinkRequest request(VerbType(NetlinkVerb::Replace, RTM_NEWNEIGH, RTM_DELNEIGH),
                           VerbFlags(NetlinkVerb::Replace));
    request.Put(NeighbourHeader(ifIndex, NUD_PERMANENT, NTF_ROUTER));
    request.AddAttribute(NDA_DST, std::as_bytes(std::span{router}));
    request.AddAttribute(NDA_LLADDR, std::as_bytes(std::span{mac}));
    const std::uint8_t protocol = kOwnEntryProtocol;
    request.AddAttribute(NDA_PROTOCOL, std::as_bytes(std::span{&protocol, 1}));
    return request;
}

Result<void> PinIpv6Neighbour(NetlinkSocket& socket, std::uint32_t ifIndex,
                              const Ipv6Address& router, const MacAddress& mac) {
    NetlinkRequest request = PinRequest(ifIndex, router, mac);
    return socket.Request(request, "RTM_NEWNEIGH");
}

Result<void> LiftIpv6Neighbour(NetlinkSocket& socket, std::uint32_t ifIndex,
                               const Ipv6Address& router) {
    const auto entry = ReadIpv6Neighbour(socket, ifIndex, router);
    if (!entry) {
        return Fail(entry.error());
    }
    if (!*entry) {
        return {};
    }
    if (!IsOwnPin(**entry)) {
        // A learned entry is the kernel's already; an administrator's pin stays.
        if (((*entry)->state & NUD_PERMANENT) == 0) return {};
        return Fail(Error{ErrorKind::Refused, 0, "RTM_DELNEIGH: the permanent entry is not ours"});
    }
    std::vector<NetlinkRequest> request;
    NetlinkRequest deletion(VerbType(NetlinkVerb::Delete, RTM_NEWNEIGH, RTM_DELNEIGH),
                            VerbFlags(NetlinkVerb::Delete));
    deletion.Put(NeighbourHeader(ifIndex, 0, 0));
    deletion.AddAttribute(NDA_DST, std::as_bytes(std::span{router}));
    request.push_back(deletion);
    return socket.RequestMany(request, "RTM_DELNEIGH", AlreadyGone);
}

}  // namespace wardlyn::netlink

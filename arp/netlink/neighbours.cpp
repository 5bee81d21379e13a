#include "arp/netlink/neighbours.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "arp/netlink/dump.h"
#include "arp/netlink/radix_sort.h"

namespace wardlyn::netlink {
namespace {

constexpr std::size_t kEthernetAddressLength = 6;
// Deletes sent in one write; their acks (36 bytes each) fit the socket's
// receive buffer many times over.
constexpr std::size_t kDeletesPerBatch = 128;

// The dump passes 0 for both arguments and a delete passes state 0; only SetNeighbour gives an
// entry a state.
ndmsg NeighbourHeader(std::uint32_t ifIndex, std::uint16_t state) {
    ndmsg header{};
    header.ndm_family = AF_INET;
    header.ndm_ifindex = static_cast<int>(ifIndex);
    header.ndm_state = state;
    return header;
}

// Not a full inverse of ArpTypeFromState: a noarp entry written back becomes permanent, and a
// stale one becomes reachable. Other types fail here, before a request is built.
Result<std::uint16_t> StateForArpType(std::uint32_t type) {
    switch (type) {
        case MIB_IPNET_TYPE_STATIC:
            return NUD_PERMANENT;
        case MIB_IPNET_TYPE_DYNAMIC:
            return NUD_REACHABLE;
        default:
            return Fail(
                Error{ErrorKind::InvalidArgument, 0, "RTM_NEWNEIGH: ARP type must be 3 or 4"});
    }
}

// The interface index and the destination address pick the entry; the row's type and MAC address
// are not sent.
NetlinkRequest DeleteRequest(const MIB_IPNETROW& row) {
    NetlinkRequest request(VerbType(NetlinkVerb::Delete, RTM_NEWNEIGH, RTM_DELNEIGH),
                           VerbFlags(NetlinkVerb::Delete));
    request.Put(NeighbourHeader(row.dwIndex, 0));
    request.AddU32(NDA_DST, row.dwAddr);
    return request;
}

// The kernel gives NDA_CACHEINFO's ages in clock ticks of USER_HZ.
std::uint32_t TicksToMilliseconds(std::uint32_t ticks) {
    static const std::uint64_t ticksPerSecond = [] {
        const long reported = ::sysconf(_SC_CLK_TCK);
        return reported > 0 ? static_cast<std::uint64_t>(reported) : 100;
    }();
    const std::uint64_t milliseconds = std::uint64_t{ticks} * 1000 / ticksPerSecond;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(milliseconds, UINT32_MAX));
}

// An entry that went away since the dump is as good as deleted.
bool AlreadyGone(int errnum) {
    return errnum == ENOENT;
}

}  // namespace

// States are single bits tested group by group, and the first group that matches decides.
// NUD_STALE gives dynamic and NUD_FAILED gives invalid, while state 0 matches no group and gives
// other.
std::uint32_t ArpTypeFromState(std::uint16_t state) {
    if ((state & (NUD_PERMANENT | NUD_NOARP)) != 0) {
        return MIB_IPNET_TYPE_STATIC;
    }
    if ((state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) != 0) {
        return MIB_IPNET_TYPE_DYNAMIC;
    }
    if ((state & (NUD_INCOMPLETE | NUD_FAILED)) != 0) {
        return MIB_IPNET_TYPE_INVALID;
    }
    return MIB_IPNET_TYPE_OTHER;
}

// The type is checked here because ParseNeighbourEntry also takes RTM_DELNEIGH, which must not
// become a row of the table.
std::optional<MIB_IPNETROW> ParseNeighbour(Bytes message) {
    const auto header = ReadAs<nlmsghdr>(message);
    if (!header || header->nlmsg_type != RTM_NEWNEIGH) {
        return std::nullopt;
    }
    return ParseNeighbourEntry(message);
}

std::optional<MIB_IPNETROW> ParseNeighbourEntry(Bytes message) {
    const auto body = ReadBody<ndmsg>(message);
    if (!body || (body->type != RTM_NEWNEIGH && body->type != RTM_DELNEIGH) ||
        body->header.ndm_family != AF_INET) {
        return std::nullopt;
    }
    if ((body->header.ndm_flags & NTF_PROXY) != 0) {
        return std::nullopt;
    }
    MIB_IPNETROW row;
    row.dwIndex = static_cast<std::uint32_t>(body->header.ndm_ifindex);
    row.dwType = ArpTypeFromState(body->header.ndm_state);
    row.bNoArp = (body->header.ndm_state & NUD_NOARP) != 0;
    bool hasDestination = false;
    // One pass that picks the four attributes we need: this runs once per
    // entry of tables with tens of thousands of them.
    ForEachAttribute(body->attributes, [&](std::uint16_t type, Bytes payload) {
        if (type == NDA_DST && payload.size() == sizeof row.dwAddr) {
            std::memcpy(&row.dwAddr, payload.data(), sizeof row.dwAddr);
            hasDestination = true;
        } else if (type == NDA_LLADDR) {
            row.dwPhysAddrLen =
                static_cast<std::uint32_t>(std::min(payload.size(), sizeof row.bPhysAddr));
            std::memcpy(row.bPhysAddr, payload.data(), row.dwPhysAddrLen);
        } else if (type == NDA_PROTOCOL && payload.size() == sizeof row.bProtocol) {
            std::memcpy(&row.bProtocol, payload.data(), sizeof row.bProtocol);
        } else if (type == NDA_CACHEINFO && payload.size() >= sizeof(nda_cacheinfo)) {
            nda_cacheinfo ages{};
            std::memcpy(&ages, payload.data(), sizeof ages);
            row.confirmedAgoMs = TicksToMilliseconds(ages.ndm_confirmed);
        }
    });
    if (!hasDestination) {
        return std::nullopt;
    }
    return row;
}

Result<IpNetTable> DumpNeighbours(NetlinkSocket& socket, std::size_t expectedCount) {
    IpNetTable table;
    table.reserve(expectedCount);
    return DumpTable<MIB_IPNETROW>(socket, RTM_GETNEIGH, NeighbourHeader(0, 0), "RTM_GETNEIGH",
                                   OneRowEach(ParseNeighbour), std::move(table));
}

void SortNeighbours(IpNetTable& table) {
    RadixSortByKey(table, [](const MIB_IPNETROW& row) {
        return (std::uint64_t{ntohl(row.dwAddr)} << 32) | row.dwIndex;
    });
}

Result<void> SetNeighbour(NetlinkSocket& socket, const MIB_IPNETROW& row) {
    const auto state = StateForArpType(row.dwType);
    if (!state) {
        return Fail(state.error());
    }
    if (row.dwPhysAddrLen != kEthernetAddressLength) {
        return Fail(
            Error{ErrorKind::InvalidArgument, 0, "RTM_NEWNEIGH: MAC address must be 6 bytes"});
    }
    NetlinkRequest request(VerbType(NetlinkVerb::Replace, RTM_NEWNEIGH, RTM_DELNEIGH),
                           VerbFlags(NetlinkVerb::Replace));
    request.Put(NeighbourHeader(row.dwIndex, *state));
    request.AddU32(NDA_DST, row.dwAddr);
    request.AddAttribute(NDA_LLADDR,
                         std::as_bytes(std::span{row.bPhysAddr}.first(kEthernetAddressLength)));
    if (*state == NUD_PERMANENT) {
        if (row.bProtocol != 0) {
            request.AddAttribute(NDA_PROTOCOL, std::as_bytes(std::span{&row.bProtocol, 1}));
        }
        return socket.Request(request, "RTM_NEWNEIGH");
    }
    // A dynamic entry is given back without anyone's mark. The kernel keeps
    // an entry's protocol through every replace (a 0 is not written), and an
    // administrator's later `ip neigh replace ... nud permanent` would
    // inherit it: the entry is deleted and made afresh instead, both in one
    // write, so no wait of ours lies between them. Whatever the kernel
    // learns in between is overwritten by the second message.
    std::vector<NetlinkRequest> giveBack;
    giveBack.push_back(DeleteRequest(row));
    giveBack.push_back(std::move(request));
    return socket.RequestMany(giveBack, "RTM_NEWNEIGH", AlreadyGone);
}

// The dump is complete before the first delete goes out on the same socket. Whatever is not static
// is removed, so incomplete and failed entries go along with the dynamic ones. A failing batch
// ends the flush, and the batches before it stay deleted.
Result<void> FlushNeighbours(NetlinkSocket& socket, std::uint32_t ifIndex) {
    const auto table = DumpNeighbours(socket, 0);
    if (!table) {
        return Fail(table.error());
    }
    std::vector<NetlinkRequest> batch;
    batch.reserve(kDeletesPerBatch);
    for (const MIB_IPNETROW& row : *table) {
        if (row.dwIndex == ifIndex && row.dwType != MIB_IPNET_TYPE_STATIC) {
            batch.push_back(DeleteRequest(row));
        }
        if (batch.size() == kDeletesPerBatch) {
            if (const auto deleted = socket.RequestMany(batch, "RTM_DELNEIGH", AlreadyGone);
                !deleted) {
                return deleted;
            }
            batch.clear();
        }
    }
    // Sends the remainder: 300 matching rows go out as 128, 128 and 44. The batch is empty when
    // nothing matched or the count is a multiple of 128, so RequestMany has to accept an empty
    // one.
    return socket.RequestMany(batch, "RTM_DELNEIGH", AlreadyGone);
}

Result<void> DeleteNeighbour(NetlinkSocket& socket, const MIB_IPNETROW& row) {
    std::vector<NetlinkRequest> request;
    request.push_back(DeleteRequest(row));
    return socket.RequestMany(request, "RTM_DELNEIGH", AlreadyGone);
}

}  // namespace wardlyn::netlink

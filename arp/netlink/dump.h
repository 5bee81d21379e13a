#pragma once

// The one way a table is read from the kernel: a dump request of one type
// with its family header, and a pass over every message of the answer.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "arp/netlink/netlink_request.h"
#include "arp/netlink/netlink_socket.h"
#include "platform/error.h"

namespace wardlyn::netlink {

// Dumps the objects of type (RTM_GETLINK, ...) that header selects and hands
// each message to collect(message, rows), which adds what it finds. rows may
// come in with room reserved. context names the dump in errors.
template <class Row, class FamilyHeader, class Collect>
Result<std::vector<Row>> DumpTable(NetlinkSocket& socket, std::uint16_t type,
                                   const FamilyHeader& header, std::string_view context,
                                   Collect collect, std::vector<Row> rows = {}) {
    NetlinkRequest request(type, 0);
    request.Put(header);
    const auto dumped =
        socket.Dump(request, context, [&rows, &collect](Bytes message) { collect(message, rows); });
    if (!dumped) return Fail(dumped.error());
    return rows;
}

// A collect for DumpTable from a parser of one message into at most one row.
template <class Parse>
auto OneRowEach(Parse parse) {
    return [parse](Bytes message, auto& rows) {
        if (auto row = parse(message)) rows.push_back(std::move(*row));
    };
}

}  // namespace wardlyn::netlink

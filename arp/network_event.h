#pragma once

// What the kernel tells about changes of the network, as the protection
// needs to know it: neighbour entries, links, addresses and routes.

#include <cstdint>
#include <vector>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

struct NetworkEvent {
    enum class Kind {
        Neighbour,      // an IPv4 neighbour entry was added or changed
        NeighbourGone,  // an IPv4 neighbour entry was deleted
        Link,           // a link appeared or changed
        LinkGone,       // a link was removed
        Address,        // an IPv4 address was added or removed
        Route,          // an IPv4 route was added or removed
        Lost,           // the kernel dropped events: anything may have changed
    };

    Kind kind = Kind::Lost;
    std::uint32_t ifIndex = 0;
    // Neighbour events: the entry's address (network order), MAC and dwType.
    std::uint32_t address = 0;
    MacAddress mac{};
    std::uint32_t type = 0;
    // Link events: administratively up and with carrier.
    bool up = false;
};

// A source of network events that the program's one event loop waits on.
class INetworkEvents {
public:
    virtual ~INetworkEvents() = default;

    // The descriptor that becomes readable when events are queued.
    virtual int Fd() const = 0;
    // Every event queued now, without waiting. An error means the source is
    // broken; a Lost event means some events were dropped.
    virtual Result<std::vector<NetworkEvent>> Read() = 0;
};

}  // namespace wardlyn

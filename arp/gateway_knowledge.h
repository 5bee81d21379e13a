#pragma once

// What is known of a gateway's MAC before any ARP answer: a MAC that the
// administrator declared, and the MACs that answered alone for the same
// address on earlier runs (trust on first use, as SSH's known hosts). A
// contest between several MACs is settled by what is known; without
// knowledge it stays open.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arp/ip_types.h"

namespace wardlyn {

// "192.0.2.1=02:00:5e:00:02:01" (dashes will do too): the address and a
// unicast MAC; nothing when the text is anything else.
std::optional<std::pair<std::uint32_t, MacAddress>> ParseDeclaredGateway(std::string_view text);

class GatewayKnowledge {
public:
    // storePath: the file that keeps remembered MACs between runs; empty
    // keeps them for this run only. A missing or unreadable file is no
    // knowledge.
    explicit GatewayKnowledge(std::string storePath = {});

    void Declare(std::uint32_t address, const MacAddress& mac) { m_declared[address] = mac; }
    std::optional<MacAddress> Declared(std::uint32_t address) const;

    bool Remembers(std::uint32_t address, const MacAddress& mac) const;
    // The MACs remembered for address, none when nothing is.
    std::vector<MacAddress> RememberedFor(std::uint32_t address) const;
    // Adds a MAC that answered alone and was pinned; saved at once. The
    // reason when it could not be saved (it is still known for this run).
    std::string Remember(std::uint32_t address, const MacAddress& mac);

    // The one known MAC among candidates (declared first), nothing when none
    // or more than one is known.
    std::optional<MacAddress> KnownAmong(std::uint32_t address,
                                         const std::vector<MacAddress>& candidates) const;

    // Per address at most this many MACs (a router, its spare, a few
    // replacements), and this many addresses.
    static constexpr std::size_t kMacsPerAddress = 8;
    static constexpr std::size_t kAddresses = 256;

private:
    // Adds within the caps; false when it was known or there is no room.
    bool Add(std::uint32_t address, const MacAddress& mac);
    void Load();
    std::string Save() const;

    std::string m_storePath;
    std::map<std::uint32_t, MacAddress> m_declared;
    std::map<std::uint32_t, std::set<MacAddress>> m_remembered;
};

}  // namespace wardlyn

#pragma once

// What is known of a gateway's MAC before any ARP answer: a MAC that the
// administrator declared, a MAC a person trusted, and the MACs that answered
// alone for the same address before. A MAC learned from one lone answer is
// only tentative: whoever answered first (an attacker racing a slow gateway)
// must not be believed for good. It earns corroborated by answering alone in
// separate resolutions over an hour with no rival claiming the address.
// Only declared, trusted and fresh corroborated MACs vouch: they outrank a
// fresh observation and settle a contest.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

// "192.0.2.1=02:00:5e:00:02:01" (dashes will do too): the address and a
// unicast MAC; nothing when the text is anything else.
std::optional<std::pair<std::uint32_t, MacAddress>> ParseDeclaredGateway(std::string_view text);
// Six pairs of hex digits joined by ':' or '-', a unicast MAC; nothing else.
std::optional<MacAddress> ParseUnicastMac(std::string_view text);
// A dotted IPv4 address other than 0.0.0.0, in network order.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
// "02:00:5e:00:02:01": as every Linux tool writes MACs.
std::string ColonMac(const MacAddress& mac);

enum class Standing { Tentative, Corroborated, Trusted };
const char* StandingName(Standing standing);  // "tentative", "corroborated", "trusted"
std::optional<Standing> ParseStanding(std::string_view text);

struct KnownMac {
    std::uint32_t address = 0;  // network order, as everywhere
    MacAddress mac{};
    Standing standing = Standing::Tentative;
    std::int64_t firstSeen = 0;  // unix seconds (wall clock: it outlives boots)
    std::int64_t lastSeen = 0;
    std::uint32_t sightings = 0;  // separate resolutions it answered alone in
    std::int64_t rivalSeen = 0;   // last time another MAC claimed the address, 0 never

    bool operator==(const KnownMac&) const = default;
};

class GatewayKnowledge {
public:
    using WallClock = std::function<std::int64_t()>;  // unix seconds

    // storePath: the file that keeps the records between runs; empty keeps
    // them for this run only. A missing, oversized or unreadable file is no
    // knowledge; so is each damaged line.
    explicit GatewayKnowledge(
        std::string storePath = {},
        WallClock now = [] { return std::int64_t(std::time(nullptr)); });

    void Declare(std::uint32_t address, const MacAddress& mac) { m_declared[address] = mac; }
    std::optional<MacAddress> Declared(std::uint32_t address) const;
    const std::map<std::uint32_t, MacAddress>& AllDeclared() const { return m_declared; }

    // A MAC answered alone for address now (a resolution, or its owner
    // answered the program's own probe): recorded as tentative when new;
    // lastSeen = now; a sighting counts only when at least kSightingGap
    // after the last counted one. Corroborated once sightings >= 3,
    // lastSeen - firstSeen >= kCorroborationSpan and no rival since
    // firstSeen. Saved. The reason when it could not be saved, else empty.
    std::string Sighted(std::uint32_t address, const MacAddress& mac);
    // Another MAC claimed the address beside mac: every tentative record of
    // the address stops earning (rivalSeen = now). Corroborated and trusted
    // records keep their standing.
    std::string RivalSeen(std::uint32_t address);
    // A person's word: mac becomes trusted for address (recorded if new);
    // any other trusted MAC of the same address falls back to tentative.
    // Saved; the failure as a Result (the word holds for this run anyway).
    Result<void> Trust(std::uint32_t address, const MacAddress& mac);
    // Forgets one MAC of the address; NotFound when it was not known.
    Result<void> Forget(std::uint32_t address, const MacAddress& mac);

    std::optional<KnownMac> Find(std::uint32_t address, const MacAddress& mac) const;
    std::vector<KnownMac> KnownFor(std::uint32_t address) const;
    std::vector<KnownMac> All() const;  // by address, then mac

    // Declared, trusted, or corroborated and seen within kStale: these
    // outrank a fresh observation, are asked first by unicast, and settle a
    // contest.
    bool Vouches(std::uint32_t address, const MacAddress& mac) const;
    std::vector<MacAddress> VouchedFor(std::uint32_t address) const;  // declared first
    // The one vouched MAC among candidates (declared first, then trusted,
    // then corroborated); none when none or two of the same rank are.
    // Tentative ones never settle anything. A declared MAC that is not among
    // them leaves it unsettled: the administrator's word is not overruled.
    std::optional<MacAddress> KnownAmong(std::uint32_t address,
                                         const std::vector<MacAddress>& candidates) const;

    static constexpr std::int64_t kSightingGap = 10 * 60;        // 10 min
    static constexpr std::int64_t kCorroborationSpan = 60 * 60;  // 1 h
    static constexpr std::int64_t kStale =
        90 * 24 * 3600;  // a corroborated MAC unseen for 90 d no longer outranks
    static constexpr std::int64_t kForgetTentative = 30 * 24 * 3600;  // pruned when unseen so long
    static constexpr std::int64_t kForgetCorroborated = 365 * 24 * 3600;
    static constexpr std::size_t kMacsPerAddress =
        8;  // beyond: the least recently seen untrusted one goes
    static constexpr std::size_t kAddresses = 256;  // beyond: the address seen least recently goes
    static constexpr std::uint32_t kSightingsToCorroborate = 3;

private:
    struct Record {
        KnownMac known;
        // When the last counted sighting was; not kept in the file: a
        // loaded record counts from its lastSeen.
        std::int64_t lastCounted = 0;
    };
    using Records = std::map<MacAddress, Record>;

    // Makes room for a new record of address and adds it; none when every
    // record that could go is trusted.
    Record* Insert(std::uint32_t address, const KnownMac& known, std::int64_t lastCounted);
    bool EvictFrom(Records& records);
    bool EvictAddress(std::uint32_t keep);
    void Prune(std::int64_t now);
    bool IsFresh(const KnownMac& known, std::int64_t now) const;
    void Load();
    std::string Save();

    std::string m_storePath;
    WallClock m_now;
    std::map<std::uint32_t, MacAddress> m_declared;
    std::map<std::uint32_t, Records> m_records;
};

}  // namespace wardlyn

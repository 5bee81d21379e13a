#include "arp/gateway_knowledge.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <sstream>

#include "arp/address_text.h"
#include "arp/arp_resolution.h"
#include "platform/posix/small_file.h"

namespace wardlyn {

namespace {

// The longest line: an address, a MAC, a standing, four numbers and blanks.
constexpr std::size_t kMaxLineBytes = 15 + 1 + 17 + 1 + 12 + 4 * 21 + 1;
// Room for every record the caps allow.
constexpr std::size_t kMaxStoreBytes =
    GatewayKnowledge::kAddresses * GatewayKnowledge::kMacsPerAddress * kMaxLineBytes;

template <class Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty() && words.size() <= 8) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find(' '), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return words;
}

// Ranks for a contest: the higher settles it.
enum class Rank { None, Corroborated, Trusted, Declared };

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    const std::string copy(text);
    in_addr address{};
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1 || address.s_addr == 0) {
        return std::nullopt;
    }
    return address.s_addr;
}

std::optional<MacAddress> ParseUnicastMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const std::string_view pair = text.substr(i * 3, 2);
        if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
        const auto [end, error] = std::from_chars(pair.data(), pair.data() + 2, mac[i], 16);
        if (error != std::errc{} || end != pair.data() + 2) return std::nullopt;
    }
    if (!IsUnicastMac(mac)) return std::nullopt;
    return mac;
}

std::string ColonMac(const MacAddress& mac) {
    return MacWithColons(MacText(mac.data()).view());
}

std::optional<std::pair<std::uint32_t, MacAddress>> ParseDeclaredGateway(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto address = ParseIpv4(text.substr(0, equals));
    const auto mac = ParseUnicastMac(text.substr(equals + 1));
    if (!address || !mac) return std::nullopt;
    return std::pair(*address, *mac);
}

const char* StandingName(Standing standing) {
    switch (standing) {
        case Standing::Tentative:
            return "tentative";
        case Standing::Corroborated:
            return "corroborated";
        case Standing::Trusted:
            return "trusted";
    }
    return "tentative";
}

std::optional<Standing> ParseStanding(std::string_view text) {
    for (const Standing standing :
         {Standing::Tentative, Standing::Corroborated, Standing::Trusted}) {
        if (text == StandingName(standing)) return standing;
    }
    return std::nullopt;
}

GatewayKnowledge::GatewayKnowledge(std::string storePath, WallClock now)
    : m_storePath(std::move(storePath)), m_now(std::move(now)) {
    Load();
}

std::optional<MacAddress> GatewayKnowledge::Declared(std::uint32_t address) const {
    const auto found = m_declared.find(address);
    if (found == m_declared.end()) return std::nullopt;
    return found->second;
}

bool GatewayKnowledge::IsFresh(const KnownMac& known, std::int64_t now) const {
    return now - known.lastSeen <= kStale;
}

std::string GatewayKnowledge::Sighted(std::uint32_t address, const MacAddress& mac) {
    if (!IsUnicastMac(mac) || address == 0) return {};
    const std::int64_t now = m_now();
    const auto records = m_records.find(address);
    if (records == m_records.end() || !records->second.contains(mac)) {
        KnownMac known{address, mac, Standing::Tentative, now, now, 1, 0};
        if (Insert(address, known, now) == nullptr) return {};  // no room: the rest is trusted
        return Save();
    }
    Record& record = records->second.at(mac);
    KnownMac& known = record.known;
    // A clock set back never moves a record back in time.
    known.lastSeen = std::max(known.lastSeen, now);
    if (now - record.lastCounted < kSightingGap) return {};  // the same resolution, in effect
    record.lastCounted = now;
    if (known.sightings < std::numeric_limits<std::uint32_t>::max()) ++known.sightings;
    if (known.standing == Standing::Tentative && known.sightings >= kSightingsToCorroborate &&
        known.lastSeen - known.firstSeen >= kCorroborationSpan &&
        (known.rivalSeen == 0 || known.rivalSeen < known.firstSeen)) {
        known.standing = Standing::Corroborated;
    }
    return Save();
}

std::string GatewayKnowledge::RivalSeen(std::uint32_t address) {
    const auto found = m_records.find(address);
    if (found == m_records.end()) return {};
    const std::int64_t now = m_now();
    bool changed = false;
    for (auto& [mac, record] : found->second) {
        if (record.known.standing != Standing::Tentative) continue;
        record.known.rivalSeen = std::max(record.known.rivalSeen, now);
        changed = true;
    }
    return changed ? Save() : std::string();
}

Result<void> GatewayKnowledge::Trust(std::uint32_t address, const MacAddress& mac) {
    if (!IsUnicastMac(mac) || address == 0) {
        return Fail(ErrorKind::InvalidArgument, "trust: not a unicast MAC and an address");
    }
    const std::int64_t now = m_now();
    const auto records = m_records.find(address);
    if (records == m_records.end() || !records->second.contains(mac)) {
        KnownMac known{address, mac, Standing::Trusted, now, now, 0, 0};
        if (Insert(address, known, now) == nullptr) {
            return Fail(ErrorKind::TooLarge, "trust: every remembered gateway is trusted");
        }
    }
    for (auto& [other, record] : m_records.at(address)) {
        if (other == mac) {
            record.known.standing = Standing::Trusted;
        } else if (record.known.standing == Standing::Trusted) {
            record.known.standing = Standing::Tentative;  // one trusted MAC per address
        }
    }
    if (std::string failure = Save(); !failure.empty()) {
        return Fail(ErrorKind::System, "save the known gateways: " + failure);
    }
    return {};
}

Result<void> GatewayKnowledge::Forget(std::uint32_t address, const MacAddress& mac) {
    const auto found = m_records.find(address);
    if (found == m_records.end() || found->second.erase(mac) == 0) {
        return Fail(ErrorKind::NotFound,
                    "forget: " + Ipv4Text(address).str() + " " + ColonMac(mac) + " is not known");
    }
    if (found->second.empty()) m_records.erase(found);
    if (std::string failure = Save(); !failure.empty()) {
        return Fail(ErrorKind::System, "save the known gateways: " + failure);
    }
    return {};
}

std::optional<KnownMac> GatewayKnowledge::Find(std::uint32_t address, const MacAddress& mac) const {
    const auto found = m_records.find(address);
    if (found == m_records.end()) return std::nullopt;
    const auto record = found->second.find(mac);
    if (record == found->second.end()) return std::nullopt;
    return record->second.known;
}

std::vector<KnownMac> GatewayKnowledge::KnownFor(std::uint32_t address) const {
    std::vector<KnownMac> known;
    const auto found = m_records.find(address);
    if (found == m_records.end()) return known;
    for (const auto& [mac, record] : found->second) known.push_back(record.known);
    return known;
}

std::vector<KnownMac> GatewayKnowledge::All() const {
    // Ordered as the address reads, then by MAC.
    std::vector<KnownMac> known;
    for (const auto& [address, records] : m_records) {
        for (const auto& [mac, record] : records) known.push_back(record.known);
    }
    std::stable_sort(known.begin(), known.end(), [](const KnownMac& a, const KnownMac& b) {
        return ntohl(a.address) < ntohl(b.address);
    });
    return known;
}

bool GatewayKnowledge::Vouches(std::uint32_t address, const MacAddress& mac) const {
    if (Declared(address) == mac) return true;
    const auto known = Find(address, mac);
    if (!known) return false;
    if (known->standing == Standing::Trusted) return true;
    return known->standing == Standing::Corroborated && IsFresh(*known, m_now());
}

std::vector<MacAddress> GatewayKnowledge::VouchedFor(std::uint32_t address) const {
    std::vector<MacAddress> vouched;
    const auto declared = Declared(address);
    if (declared) vouched.push_back(*declared);
    const auto found = m_records.find(address);
    if (found == m_records.end()) return vouched;
    const std::int64_t now = m_now();
    for (const Standing standing : {Standing::Trusted, Standing::Corroborated}) {
        for (const auto& [mac, record] : found->second) {
            if (record.known.standing != standing || mac == declared) continue;
            if (standing == Standing::Corroborated && !IsFresh(record.known, now)) continue;
            vouched.push_back(mac);
        }
    }
    return vouched;
}

std::optional<MacAddress> GatewayKnowledge::KnownAmong(
    std::uint32_t address, const std::vector<MacAddress>& candidates) const {
    if (const auto declared = Declared(address)) {
        if (std::find(candidates.begin(), candidates.end(), *declared) != candidates.end())
            return declared;
        return std::nullopt;
    }
    const std::int64_t now = m_now();
    Rank best = Rank::None;
    std::optional<MacAddress> known;
    bool tie = false;
    for (const MacAddress& mac : candidates) {
        const auto record = Find(address, mac);
        if (!record || (known && *known == mac)) continue;
        Rank rank = Rank::None;
        if (record->standing == Standing::Trusted) rank = Rank::Trusted;
        if (record->standing == Standing::Corroborated && IsFresh(*record, now)) {
            rank = Rank::Corroborated;
        }
        if (rank == Rank::None || rank < best) continue;
        tie = rank == best;
        if (!tie) known = mac;
        best = rank;
    }
    if (tie) return std::nullopt;  // two of the same rank: no word on either
    return known;
}

bool GatewayKnowledge::EvictFrom(Records& records) {
    auto oldest = records.end();
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->second.known.standing == Standing::Trusted) continue;
        if (oldest == records.end() || it->second.known.lastSeen < oldest->second.known.lastSeen) {
            oldest = it;
        }
    }
    if (oldest == records.end()) return false;
    records.erase(oldest);
    return true;
}

bool GatewayKnowledge::EvictAddress(std::uint32_t keep) {
    // The address seen least recently, among those a person did not vouch
    // for: a trusted record only goes when a person forgets it.
    auto oldest = m_records.end();
    std::int64_t oldestSeen = 0;
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if (it->first == keep) continue;
        std::int64_t lastSeen = std::numeric_limits<std::int64_t>::min();
        bool trusted = false;
        for (const auto& [mac, record] : it->second) {
            trusted = trusted || record.known.standing == Standing::Trusted;
            lastSeen = std::max(lastSeen, record.known.lastSeen);
        }
        if (trusted) continue;
        if (oldest == m_records.end() || lastSeen < oldestSeen) {
            oldest = it;
            oldestSeen = lastSeen;
        }
    }
    if (oldest == m_records.end()) return false;
    m_records.erase(oldest);
    return true;
}

GatewayKnowledge::Record* GatewayKnowledge::Insert(std::uint32_t address, const KnownMac& known,
                                                   std::int64_t lastCounted) {
    if (!m_records.contains(address) && m_records.size() >= kAddresses && !EvictAddress(address)) {
        return nullptr;
    }
    Records& records = m_records[address];
    if (records.size() >= kMacsPerAddress && !EvictFrom(records)) return nullptr;
    Record& record = records[known.mac];
    record = Record{known, lastCounted};
    return &record;
}

void GatewayKnowledge::Prune(std::int64_t now) {
    for (auto it = m_records.begin(); it != m_records.end();) {
        std::erase_if(it->second, [now](const auto& entry) {
            const KnownMac& known = entry.second.known;
            switch (known.standing) {
                case Standing::Trusted:
                    return false;
                case Standing::Corroborated:
                    return now - known.lastSeen > kForgetCorroborated;
                case Standing::Tentative:
                    return now - known.lastSeen > kForgetTentative;
            }
            return false;
        });
        it = it->second.empty() ? m_records.erase(it) : std::next(it);
    }
}

void GatewayKnowledge::Load() {
    if (m_storePath.empty()) return;
    const auto text = ReadSmallFile(m_storePath, kMaxStoreBytes);
    if (!text) return;
    const std::int64_t now = m_now();
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > kMaxLineBytes) continue;
        const std::vector<std::string_view> words = Words(line);
        if (words.size() != 2 && words.size() != 7) continue;  // a damaged line is no knowledge
        const auto address = ParseIpv4(words[0]);
        const auto mac = ParseUnicastMac(words[1]);
        if (!address || !mac) continue;
        // The old form: learned from one lone answer and never corroborated.
        KnownMac known{*address, *mac, Standing::Tentative, now, now, 1, 0};
        if (words.size() == 7) {
            const auto standing = ParseStanding(words[2]);
            const auto first = ParseNumber<std::int64_t>(words[3]);
            const auto last = ParseNumber<std::int64_t>(words[4]);
            const auto sightings = ParseNumber<std::uint32_t>(words[5]);
            const auto rival = ParseNumber<std::int64_t>(words[6]);
            if (!standing || !first || !last || !sightings || !rival || *first < 0 ||
                *first > *last || *rival < 0) {
                continue;
            }
            // A time ahead of the clock would keep a record fresh for ever.
            known = KnownMac{*address,
                             *mac,
                             *standing,
                             std::min(*first, now),
                             std::min(*last, now),
                             *sightings,
                             std::min(*rival, now)};
        }
        const auto records = m_records.find(*address);
        if (records != m_records.end() && records->second.contains(*mac))
            continue;  // the first line holds
        if (known.standing == Standing::Trusted && records != m_records.end() &&
            std::any_of(records->second.begin(), records->second.end(), [](const auto& entry) {
                return entry.second.known.standing == Standing::Trusted;
            })) {
            known.standing = Standing::Tentative;  // one trusted MAC per address
        }
        (void)Insert(*address, known, known.lastSeen);
    }
    Prune(now);
}

std::string GatewayKnowledge::Save() {
    Prune(m_now());
    if (m_storePath.empty()) return {};
    std::string text;
    for (const KnownMac& known : All()) {
        text += Ipv4Text(known.address).str() + " " + ColonMac(known.mac) + " " +
                StandingName(known.standing) + " " + std::to_string(known.firstSeen) + " " +
                std::to_string(known.lastSeen) + " " + std::to_string(known.sightings) + " " +
                std::to_string(known.rivalSeen) + "\n";
    }
    if (auto written = WriteFileAtomically(m_storePath, text); !written) {
        return written.error().Describe();
    }
    return {};
}

}  // namespace wardlyn

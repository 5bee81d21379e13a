/*
 * Settles which MAC belongs to a gateway address from two maps: one of declared MACs, held in
 * memory only, and one of remembered MACs, mirrored in a text file. The constructor fills the
 * second map from that file, and Remember rewrites the file after each new entry. Both go through
 * Add, so the caps hold for loaded and learned entries alike. Addresses stay in network order
 * throughout.
 */
#include "arp/gateway_knowledge.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "arp/address_text.h"
#include "arp/arp_resolution.h"
#include "platform/posix/small_file.h"

namespace wardlyn {

namespace {

// Room for every entry the caps allow, with their line ends.
constexpr std::size_t kMaxStoreBytes =
    GatewayKnowledge::kAddresses * GatewayKnowledge::kMacsPerAddress * 40;

std::optional<std::uint32_t> ParseAddress(std::string_view text) {
    const std::string copy(text);
    in_addr address{};
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    return address.s_addr;
}

// Six pairs of hex digits joined by ':' or '-'.
std::optional<MacAddress> ParseMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const std::string_view pair = text.substr(i * 3, 2);
        // Pair i starts at i * 3 with its separator two further on. The last pair takes positions
        // 15 and 16, so i < 5 must be tested first: position 17 is past the end.
        if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
        const auto [end, error] = std::from_chars(pair.data(), pair.data() + 2, mac[i], 16);
        // from_chars stops quietly at the first character that is no hex digit: "1g" gives 1
        // without an error, and only the end pointer shows it.
        if (error != std::errc{} || end != pair.data() + 2) return std::nullopt;
    }
    if (!IsUnicastMac(mac)) return std::nullopt;
    return mac;
}

// Machine-facing: colons, as every Linux tool writes MACs.
std::string ColonMac(const MacAddress& mac) {
    std::string text(MacText(mac.data()).view());
    std::replace(text.begin(), text.end(), '-', ':');
    return text;
}

}  // namespace

std::optional<std::pair<std::uint32_t, MacAddress>> ParseDeclaredGateway(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto address = ParseAddress(text.substr(0, equals));
    const auto mac = ParseMac(text.substr(equals + 1));
    if (!address || !mac || *address == 0) return std::nullopt;
    return std::pair(*address, *mac);
}

GatewayKnowledge::GatewayKnowledge(std::string storePath) : m_storePath(std::move(storePath)) {
    Load();
}

std::optional<MacAddress> GatewayKnowledge::Declared(std::uint32_t address) const {
    const auto found = m_declared.find(address);
    if (found == m_declared.end()) return std::nullopt;
    return found->second;
}

std::vector<MacAddress> GatewayKnowledge::RememberedFor(std::uint32_t address) const {
    const auto found = m_remembered.find(address);
    if (found == m_remembered.end()) return {};
    return {found->second.begin(), found->second.end()};
}

bool GatewayKnowledge::Remembers(std::uint32_t address, const MacAddress& mac) const {
    const auto found = m_remembered.find(address);
    return found != m_remembered.end() && found->second.contains(mac);
}

std::optional<MacAddress> GatewayKnowledge::KnownAmong(
    std::uint32_t address, const std::vector<MacAddress>& candidates) const {
    if (const auto declared = Declared(address)) {
        if (std::find(candidates.begin(), candidates.end(), *declared) != candidates.end())
            return declared;
        // A declared MAC decides alone: when it is not among the candidates, a remembered one that
        // is does not step in.
        return std::nullopt;
    }
    std::optional<MacAddress> known;
    for (const MacAddress& mac : candidates) {
        if (!Remembers(address, mac)) continue;
        if (known && *known != mac) return std::nullopt;  // two known: no word on either
        known = mac;
    }
    return known;
}

bool GatewayKnowledge::Add(std::uint32_t address, const MacAddress& mac) {
    // Tested before operator[] below, which would create an empty set for a new address. With 256
    // addresses known, a new one is refused while a known one can still gain MACs.
    if (!m_remembered.contains(address) && m_remembered.size() >= kAddresses) return false;
    std::set<MacAddress>& macs = m_remembered[address];
    if (macs.size() >= kMacsPerAddress) return false;
    return macs.insert(mac).second;
}

std::string GatewayKnowledge::Remember(std::uint32_t address, const MacAddress& mac) {
    // An empty text means no write failed; it also comes back when Add took nothing and the file
    // was left alone.
    return Add(address, mac) ? Save() : std::string();
}

void GatewayKnowledge::Load() {
    if (m_storePath.empty()) return;
    const auto text = ReadSmallFile(m_storePath, kMaxStoreBytes);
    if (!text) return;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const auto address = ParseAddress(std::string_view(line).substr(0, blank));
        const auto mac = ParseMac(std::string_view(line).substr(blank + 1));
        if (address && mac) (void)Add(*address, *mac);  // a damaged line is no knowledge
    }
}

std::string GatewayKnowledge::Save() const {
    if (m_storePath.empty()) return {};
    std::string text;
    for (const auto& [address, macs] : m_remembered) {
        for (const MacAddress& mac : macs) {
            // At most 15 + 1 + 17 + 1 = 34 bytes a line, within the 40 per entry that
            // kMaxStoreBytes allows Load to read.
            text += Ipv4Text(address).str() + " " + ColonMac(mac) + "\n";
        }
    }
    if (auto written = WriteFileAtomically(m_storePath, text); !written) {
        return written.error().Describe();
    }
    return {};
}

}  // namespace wardlyn

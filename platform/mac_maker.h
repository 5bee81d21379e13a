#pragma once

// The maker of a network card, from the IEEE's registry of the first three
// bytes of a MAC as Debian's ieee-data package installs it. Read lazily and
// cached per prefix: a claimant's maker is asked for again and again while a
// conflict lasts, and most runs never ask at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace wardlyn {

inline constexpr const char* kMakerRegistryPath = "/usr/share/ieee-data/oui.txt";

// Bit 0x02 of the first byte: the MAC was made up by software (a virtual
// machine, a randomising phone, an attacker), so no maker stands behind it.
constexpr bool IsLocallyAdministered(const std::array<std::uint8_t, 6>& mac) {
    return (mac[0] & 0x02) != 0;
}

class MakerRegistry {
public:
    explicit MakerRegistry(std::string path = kMakerRegistryPath);

    // The organisation the registry names for the MAC's first three bytes;
    // empty when the file is missing, unreadable or silent about them, and
    // for a locally administered MAC.
    std::string MakerOf(const std::array<std::uint8_t, 6>& mac);

    // Prefixes kept, found or not; beyond, the cache starts again.
    static constexpr std::size_t kCachedPrefixes = 256;
    // No more of the file is read than this, and no longer a line.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    static constexpr std::size_t kMaxLineBytes = 512;
    static constexpr std::size_t kMaxMakerBytes = 96;

private:
    std::string Scan(std::uint32_t prefix) const;

    std::string m_path;
    std::mutex m_mutex;
    std::map<std::uint32_t, std::string> m_cache;
};

// The maker by the system's registry (kMakerRegistryPath).
std::string MakerOf(const std::array<std::uint8_t, 6>& mac);

}  // namespace wardlyn

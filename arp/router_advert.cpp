#include "arp/router_advert.h"

#include <algorithm>

namespace wardlyn {

namespace {

constexpr std::size_t kHeaderSize = kFirstOptionOffset;
// The largest payload an IPv6 packet without a jumbo option carries.
constexpr std::size_t kLongestPayload = 65535;

constexpr std::uint8_t kOptionSourceLinkLayer = 1;
constexpr std::uint8_t kOptionPrefix = 3;
constexpr std::uint8_t kOptionMtu = 5;
constexpr std::uint8_t kOptionRoute = 24;
constexpr std::uint8_t kOptionDnsServers = 25;

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(bytes[at]) << 24) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}

Ipv6Address ReadAddress(std::span<const std::uint8_t> bytes, std::size_t count) {
    Ipv6Address address{};
    std::copy_n(bytes.begin(), std::min(count, address.size()), address.begin());
    return address;
}

RouterPreference PreferenceOf(std::uint8_t bits) {
    return static_cast<RouterPreference>(bits & 0x3u);
}

// One option, its two header bytes included; its length is already checked
// to be non-zero and within the advertisement.
std::expected<void, RaFault> ReadOption(std::span<const std::uint8_t> option, std::size_t offset,
                                        RouterAdvert& advert) {
    const std::size_t units = option[1];
    switch (option[0]) {
        case kOptionSourceLinkLayer:
            // Ethernet's address fills one unit; the kernel takes the first.
            if (units != 1) return std::unexpected(RaFault::BadOptionLength);
            if (!advert.sourceLinkLayer) {
                MacAddress mac{};
                std::copy_n(option.begin() + 2, mac.size(), mac.begin());
                advert.sourceLinkLayer = mac;
                advert.sourceLinkLayerOffset = offset;
            }
            return {};
        case kOptionPrefix: {
            if (units != 4) return std::unexpected(RaFault::BadOptionLength);
            RaPrefix prefix;
            prefix.length = option[2];
            if (prefix.length > 128) return std::unexpected(RaFault::BadPrefixLength);
            prefix.onLink = (option[3] & 0x80u) != 0;
            prefix.autonomous = (option[3] & 0x40u) != 0;
            prefix.validLifetime = Read32(option, 4);
            prefix.preferredLifetime = Read32(option, 8);
            prefix.prefix = ReadAddress(option.subspan(16), 16);
            advert.prefixes.push_back(prefix);
            return {};
        }
        case kOptionMtu:
            if (units != 1) return std::unexpected(RaFault::BadOptionLength);
            advert.mtu = Read32(option, 4);
            return {};
        case kOptionRoute: {
            // 1, 2 or 3 units: no prefix bytes, 8 or 16 of them.
            if (units > 3) return std::unexpected(RaFault::BadOptionLength);
            RaRoute route;
            route.length = option[2];
            const std::size_t sent = (units - 1) * 8;
            if (route.length > 128 || (route.length + 7u) / 8u > sent) {
                return std::unexpected(RaFault::BadPrefixLength);
            }
            route.preference = PreferenceOf(static_cast<std::uint8_t>(option[3] >> 3));
            route.lifetime = Read32(option, 4);
            route.prefix = ReadAddress(option.subspan(8), sent);
            advert.routes.push_back(route);
            return {};
        }
        case kOptionDnsServers: {
            // A lifetime and at least one address of two units each.
            if (units < 3 || (units - 1) % 2 != 0) {
                return std::unexpected(RaFault::BadOptionLength);
            }
            RaDnsServers servers;
            servers.lifetime = Read32(option, 4);
            for (std::size_t at = 8; at + 16 <= option.size(); at += 16) {
                servers.servers.push_back(ReadAddress(option.subspan(at), 16));
            }
            advert.dnsServers.push_back(std::move(servers));
            return {};
        }
        default:
            ++advert.otherOptions;
            return {};
    }
}

}  // namespace

std::string_view RaFaultText(RaFault fault) {
    switch (fault) {
        case RaFault::TooShort:
            return "shorter than a router advertisement's header";
        case RaFault::TooLong:
            return "longer than an IPv6 payload";
        case RaFault::NotAnAdvert:
            return "not a router advertisement";
        case RaFault::ZeroLengthOption:
            return "an option of length zero";
        case RaFault::OptionPastEnd:
            return "an option that runs past the end";
        case RaFault::BadOptionLength:
            return "an option with a length it cannot have";
        case RaFault::BadPrefixLength:
            return "a prefix longer than it can be";
    }
    return "a fault";
}

std::expected<RouterAdvert, RaFault> ParseRouterAdvert(std::span<const std::uint8_t> icmp) {
    if (icmp.size() < kHeaderSize) return std::unexpected(RaFault::TooShort);
    if (icmp.size() > kLongestPayload) return std::unexpected(RaFault::TooLong);
    if (icmp[0] != kRouterAdvertType || icmp[1] != 0) {
        return std::unexpected(RaFault::NotAnAdvert);
    }
    RouterAdvert advert;
    advert.hopLimit = icmp[4];
    advert.managed = (icmp[5] & 0x80u) != 0;
    advert.other = (icmp[5] & 0x40u) != 0;
    advert.preference = PreferenceOf(static_cast<std::uint8_t>(icmp[5] >> 3));
    advert.routerLifetime = Read16(icmp, 6);
    advert.reachableMs = Read32(icmp, 8);
    advert.retransMs = Read32(icmp, 12);

    std::size_t at = kHeaderSize;
    while (at < icmp.size()) {
        if (icmp.size() - at < 2) return std::unexpected(RaFault::OptionPastEnd);
        const std::size_t size = std::size_t{icmp[at + 1]} * 8;
        if (size == 0) return std::unexpected(RaFault::ZeroLengthOption);
        if (size > icmp.size() - at) return std::unexpected(RaFault::OptionPastEnd);
        if (auto read = ReadOption(icmp.subspan(at, size), at, advert); !read) {
            return std::unexpected(read.error());
        }
        at += size;
    }
    return advert;
}

bool ClaimsAnotherLinkLayer(const RouterAdvert& advert, const MacAddress& frameSource) {
    return advert.sourceLinkLayer && *advert.sourceLinkLayer != frameSource;
}

bool LinkLayerOptionFirst(const RouterAdvert& advert) {
    return advert.sourceLinkLayer && advert.sourceLinkLayerOffset == kFirstOptionOffset;
}

}  // namespace wardlyn

#pragma once

// An ICMPv6 router advertisement as it comes off the wire (from the ICMPv6
// header on), read into the values the kernel would act on: the header's
// hop limit, flags, router lifetime and timers, and the options that move a
// PC's traffic (source link-layer address, prefix information, route
// information, recursive DNS servers, MTU). The frame is hostile: every
// length is checked against what is there, an option of length zero or one
// that runs past the end refuses the whole advertisement (as the kernel
// does), and what is kept is bounded by what was read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arp/ip_types.h"
// std::expected, also for an editor's older clang.
#include "platform/error.h"

namespace wardlyn {

using Ipv6Address = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t kRouterAdvertType = 134;
inline constexpr std::uint8_t kRedirectType = 137;
// Where an advertisement's first option begins, behind its header.
inline constexpr std::size_t kFirstOptionOffset = 16;

// A router's preference (RFC 4191): the two bits as sent; 2 is reserved and
// taken as medium by receivers.
enum class RouterPreference : std::uint8_t { Medium = 0, High = 1, Reserved = 2, Low = 3 };

struct RaPrefix {
    Ipv6Address prefix{};
    std::uint8_t length = 0;
    bool onLink = false;      // L: the prefix is on this link
    bool autonomous = false;  // A: hosts make addresses in it (SLAAC)
    std::uint32_t validLifetime = 0;
    std::uint32_t preferredLifetime = 0;

    bool operator==(const RaPrefix&) const = default;
};

struct RaRoute {
    Ipv6Address prefix{};  // the bytes not sent are zero
    std::uint8_t length = 0;
    RouterPreference preference = RouterPreference::Medium;
    std::uint32_t lifetime = 0;

    bool operator==(const RaRoute&) const = default;
};

struct RaDnsServers {
    std::uint32_t lifetime = 0;
    std::vector<Ipv6Address> servers;

    bool operator==(const RaDnsServers&) const = default;
};

struct RouterAdvert {
    std::uint8_t hopLimit = 0;  // 0: the router leaves it to the host
    bool managed = false;       // M
    bool other = false;         // O
    RouterPreference preference = RouterPreference::Medium;
    std::uint16_t routerLifetime = 0;  // seconds; 0: not a default router
    std::uint32_t reachableMs = 0;
    std::uint32_t retransMs = 0;
    // The first source link-layer option, the one the kernel takes, and
    // where it began (bytes from the ICMPv6 header): a rule in the kernel
    // can read it only at a fixed place.
    std::optional<MacAddress> sourceLinkLayer;
    std::size_t sourceLinkLayerOffset = 0;
    std::vector<RaPrefix> prefixes;
    std::vector<RaRoute> routes;
    std::vector<RaDnsServers> dnsServers;
    std::optional<std::uint32_t> mtu;
    // Options of other types, passed over.
    std::size_t otherOptions = 0;
};

enum class RaFault {
    TooShort,          // less than the 16 bytes of the header
    TooLong,           // more than an IPv6 payload can hold
    NotAnAdvert,       // another ICMPv6 type, or a code other than 0
    ZeroLengthOption,  // an option of length 0: the reader could never end
    OptionPastEnd,     // an option longer than what is left
    BadOptionLength,   // a known option with a length it cannot have
    BadPrefixLength,   // a prefix longer than 128 bits, or than the option holds
};

std::string_view RaFaultText(RaFault fault);

// Reads the advertisement that begins with the ICMPv6 header in icmp.
std::expected<RouterAdvert, RaFault> ParseRouterAdvert(std::span<const std::uint8_t> icmp);

// Whether an advertisement that came in a frame from frameSource names
// another link-layer address in its option: it would move the router's
// neighbour entry to that one.
bool ClaimsAnotherLinkLayer(const RouterAdvert& advert, const MacAddress& frameSource);

// Whether the advertisement's first option is its source link-layer
// address, where a kernel rule can read it.
bool LinkLayerOptionFirst(const RouterAdvert& advert);

}  // namespace wardlyn

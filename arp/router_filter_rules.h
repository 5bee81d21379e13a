#pragma once

// The text of the kernel's rules (nftables) that keep router advertisements
// and redirects (ICMPv6 types 134 and 137) to the pinned IPv6 router, and
// the reading of their counters. On an interface with a pinned router one
// is dropped and counted when its frame comes from another MAC, when its
// IPv6 source is not the router's link-local address, or (an advertisement)
// when its source link-layer option names another MAC than the router's.
//
// nftables cannot walk an advertisement's options, which come in any
// order: the option is read where many routers put it first, right behind
// the 16 bytes of the header. One placed further on passes that rule; the
// parser (router_advert.h) tells it in user space, and a permanent
// neighbour entry for the router keeps the kernel from taking it. Where the
// router's own advertisements carry the option first (LinkLayerOptionFirst
// of one read from it), the rule is stricter: every advertisement in its
// name must begin with its option, so no other can come before it (the
// kernel takes the first one).
//
// The table is ours alone, "table ip6 wardlyn" (the IPv4 side is "table ip
// wardlyn" and "table arp wardlyn"): only IPv6 packets reach its chain, the
// administrator's tables stay as they are, and a drop in our base chain
// holds whatever their chains accept. The input hook runs before the
// kernel's ICMPv6 input (ndisc) and before raw ICMPv6 sockets see the
// packet (both run behind NF_INET_LOCAL_IN in ip6_input); the netdev
// ingress hook, before everything but packet sockets, stops the kernel as
// well and is kept for comparison. Input is the one in use: its rules name
// an interface by its name without binding a chain to a device, so a
// replugged adapter is covered as on the IPv4 side, and older kernels
// refuse an ingress chain for a device that is not there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arp/ip_types.h"
#include "arp/router_advert.h"

namespace wardlyn {

inline constexpr std::string_view kRouterFilterTable = "wardlyn";

// The router pinned on one interface: its MAC and link-local address.
struct RouterPin {
    std::uint32_t ifIndex = 0;
    std::optional<std::string> ifName;  // used only when it is plain
    MacAddress mac{};
    Ipv6Address linkLocal{};
    // The router's advertisements begin with its link-layer option: one
    // in its name that begins otherwise is dropped.
    bool linkLayerOptionFirst = false;
};

enum class RouterFilterHook {
    Input,    // table ip6 wardlyn, chain input
    Ingress,  // table netdev wardlyn, a chain per interface
};

// What a rule refuses, as its comment names it.
enum class RouterRefusalKind { OtherMac, OtherAddress, OtherLinkLayerOption };

struct RouterRefusal {
    std::uint32_t ifIndex = 0;
    RouterRefusalKind kind = RouterRefusalKind::OtherMac;
    std::uint64_t packets = 0;

    bool operator==(const RouterRefusal&) const = default;
};

// One transaction that leaves our table holding exactly the rules of pins,
// whether it was there before or not; the other hook's table goes in it.
// A pin in the ingress hook needs a plain interface name: without one it is
// left out.
std::string RouterFilterReplaceBatch(std::span<const RouterPin> pins,
                                     RouterFilterHook hook = RouterFilterHook::Input);
// One transaction that removes our tables of both hooks, whether they were
// there or not.
std::string RouterFilterRemoveBatch();
// The command that lists the table of hook with its counters.
std::string RouterFilterListCommand(RouterFilterHook hook = RouterFilterHook::Input);
// The counters in nft's listing, by the comment of each rule; lines that
// are not our rules are passed over.
std::vector<RouterRefusal> ParseRouterRefusals(std::string_view listing);

// "fe80::1" for an address.
std::string Ipv6Text(const Ipv6Address& address);

}  // namespace wardlyn

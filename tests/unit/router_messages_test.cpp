// rtnetlink messages about IPv6 default routers as the kernel writes them,
// parsed; and the requests we write for our route and our pin, field by
// field. Multi-byte fields of netlink headers are in host order.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/icmpv6.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/router_events.h"
#include "arp/netlink/router_neighbours.h"
#include "arp/netlink/router_routes.h"

namespace wardlyn::netlink {
namespace {

using ByteVector = std::vector<std::byte>;

template <class Case>
requires requires(const Case& c) {
    std::string(c.name);
}
void PrintTo(const Case& testCase, std::ostream* out) {
    *out << testCase.name;
}

Ipv6Address Ip6(const char* text) {
    Ipv6Address address{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, address.data()), 1) << text;
    return address;
}

template <class T>
void AppendPadded(ByteVector& out, const T* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
    out.resize(Align(out.size()));
}

template <class T>
ByteVector Attribute(std::uint16_t type, const T& value, std::size_t size = sizeof(T)) {
    rtattr header{static_cast<unsigned short>(sizeof(rtattr) + size), type};
    ByteVector bytes;
    AppendPadded(bytes, &header, sizeof header);
    AppendPadded(bytes, &value, size);
    return bytes;
}

ByteVector Concat(std::initializer_list<ByteVector> parts) {
    ByteVector bytes;
    for (const ByteVector& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

template <class FamilyHeader>
ByteVector Message(std::uint16_t type, const FamilyHeader& family,
                   std::initializer_list<ByteVector> attributes = {}) {
    ByteVector bytes(sizeof(nlmsghdr));
    AppendPadded(bytes, &family, sizeof family);
    const ByteVector body = Concat(attributes);
    bytes.insert(bytes.end(), body.begin(), body.end());
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(bytes.size());
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// rtnexthop, then its attributes.
ByteVector NextHop(int ifIndex, const Ipv6Address& gateway) {
    const ByteVector attributes = Attribute(RTA_GATEWAY, gateway);
    rtnexthop hop{};
    hop.rtnh_len = static_cast<unsigned short>(sizeof hop + attributes.size());
    hop.rtnh_ifindex = ifIndex;
    ByteVector bytes;
    AppendPadded(bytes, &hop, sizeof hop);
    bytes.insert(bytes.end(), attributes.begin(), attributes.end());
    return bytes;
}

ByteVector Multipath(std::initializer_list<ByteVector> hops) {
    const ByteVector payload = Concat(hops);
    rtattr header{static_cast<unsigned short>(sizeof(rtattr) + payload.size()), RTA_MULTIPATH};
    ByteVector bytes;
    AppendPadded(bytes, &header, sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

rtmsg Route(std::uint8_t protocol = RTPROT_RA, std::uint8_t dstLen = 0,
            std::uint8_t table = RT_TABLE_MAIN, std::uint8_t type = RTN_UNICAST,
            std::uint8_t family = AF_INET6) {
    rtmsg route{};
    route.rtm_family = family;
    route.rtm_dst_len = dstLen;
    route.rtm_table = table;
    route.rtm_protocol = protocol;
    route.rtm_type = type;
    return route;
}

const Ipv6Address kRouter = Ip6("fe80::1");
const Ipv6Address kRogue = Ip6("fe80::66");
const ByteVector kGateway = Attribute(RTA_GATEWAY, kRouter);
const ByteVector kOif = Attribute(RTA_OIF, std::uint32_t{2});
const ByteVector kRaMetric = Attribute(RTA_PRIORITY, std::uint32_t{1024});
const ByteVector kHighPreference = Attribute(RTA_PREF, std::uint8_t{ICMPV6_ROUTER_PREF_HIGH});

// ---- default routes -------------------------------------------------------

struct RouteCase {
    const char* name;
    ByteVector message;
    std::vector<Ipv6DefaultRoute> expected;
};

class ParseIpv6DefaultRoutesTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ParseIpv6DefaultRoutesTest, KeepsIpv6UnicastDefaultsOfTheMainTable) {
    std::vector<Ipv6DefaultRoute> routes;
    ParseIpv6DefaultRoutes(Bytes(GetParam().message), routes);
    EXPECT_EQ(routes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ParseIpv6DefaultRoutesTest,
    ::testing::Values(
        RouteCase{"FromAnRa",
                  Message(RTM_NEWROUTE, Route(), {kGateway, kOif, kRaMetric, kHighPreference}),
                  {{2, kRouter, RTPROT_RA, 1024, RouterPreference::High}}},
        RouteCase{"OursWithoutPreference",
                  Message(RTM_NEWROUTE, Route(kOwnRouteProtocol),
                          {kGateway, kOif, Attribute(RTA_PRIORITY, kOwnRouteMetric)}),
                  {{2, kRouter, kOwnRouteProtocol, kOwnRouteMetric, RouterPreference::Medium}}},
        RouteCase{
            "LowPreference",
            Message(RTM_NEWROUTE, Route(),
                    {kGateway, kOif, Attribute(RTA_PREF, std::uint8_t{ICMPV6_ROUTER_PREF_LOW})}),
            {{2, kRouter, RTPROT_RA, 0, RouterPreference::Low}}},
        RouteCase{"Deleted",
                  Message(RTM_DELROUTE, Route(), {kGateway, kOif, kRaMetric}),
                  {{2, kRouter, RTPROT_RA, 1024, RouterPreference::Medium}}},
        RouteCase{"Multipath",
                  Message(RTM_NEWROUTE, Route(RTPROT_STATIC),
                          {kRaMetric, Multipath({NextHop(2, kRouter), NextHop(3, kRogue)})}),
                  {{2, kRouter, RTPROT_STATIC, 1024, RouterPreference::Medium},
                   {3, kRogue, RTPROT_STATIC, 1024, RouterPreference::Medium}}},
        RouteCase{"TableInAttribute",
                  Message(RTM_NEWROUTE, Route(RTPROT_RA, 0, RT_TABLE_COMPAT),
                          {Attribute(RTA_TABLE, std::uint32_t{RT_TABLE_MAIN}), kGateway, kOif}),
                  {{2, kRouter, RTPROT_RA, 0, RouterPreference::Medium}}},
        RouteCase{"OtherTable",
                  Message(RTM_NEWROUTE, Route(RTPROT_RA, 0, RT_TABLE_COMPAT),
                          {Attribute(RTA_TABLE, std::uint32_t{100}), kGateway, kOif}),
                  {}},
        RouteCase{"Prefix", Message(RTM_NEWROUTE, Route(RTPROT_RA, 64), {kGateway, kOif}), {}},
        RouteCase{
            "Unreachable",
            Message(RTM_NEWROUTE, Route(RTPROT_BOOT, 0, RT_TABLE_MAIN, RTN_UNREACHABLE), {kOif}),
            {}},
        RouteCase{"OnLinkWithoutGateway", Message(RTM_NEWROUTE, Route(), {kOif}), {}},
        RouteCase{"ShortGateway",
                  Message(RTM_NEWROUTE, Route(), {Attribute(RTA_GATEWAY, kRouter, 8), kOif}),
                  {}},
        RouteCase{"Ipv4",
                  Message(RTM_NEWROUTE, Route(RTPROT_BOOT, 0, RT_TABLE_MAIN, RTN_UNICAST, AF_INET),
                          {Attribute(RTA_GATEWAY, std::uint32_t{0x0102000c}), kOif}),
                  {}},
        RouteCase{"Neighbour", Message(RTM_NEWNEIGH, Route(), {kGateway, kOif}), {}}));

TEST(ParseIpv6DefaultRoutes, AMultipathThatClaimsTooMuchEndsThere) {
    ByteVector hops = Concat({NextHop(2, kRouter), NextHop(3, kRogue)});
    // The second hop claims more bytes than the attribute holds.
    rtnexthop* second = reinterpret_cast<rtnexthop*>(hops.data() + hops.size() / 2);
    second->rtnh_len = 200;
    rtattr header{static_cast<unsigned short>(sizeof(rtattr) + hops.size()), RTA_MULTIPATH};
    ByteVector multipath;
    AppendPadded(multipath, &header, sizeof header);
    multipath.insert(multipath.end(), hops.begin(), hops.end());
    std::vector<Ipv6DefaultRoute> routes;
    ParseIpv6DefaultRoutes(Bytes(Message(RTM_NEWROUTE, Route(), {multipath})), routes);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].gateway, kRouter);
}

// The fields of a request we build, read back as the kernel reads them.
struct ReadRequest {
    nlmsghdr header{};
    std::optional<rtmsg> route;
    std::optional<ndmsg> neighbour;
    std::vector<std::pair<std::uint16_t, ByteVector>> attributes;
};

template <class FamilyHeader>
ReadRequest ReadBack(const NetlinkRequest& request) {
    ReadRequest read;
    const Bytes bytes = request.Bytes();
    read.header = *ReadAs<nlmsghdr>(bytes);
    EXPECT_EQ(read.header.nlmsg_len, bytes.size());
    const auto body = ReadBody<FamilyHeader>(bytes);
    EXPECT_TRUE(body.has_value());
    if constexpr (std::is_same_v<FamilyHeader, rtmsg>)
        read.route = body->header;
    else
        read.neighbour = body->header;
    ForEachAttribute(body->attributes, [&](std::uint16_t type, Bytes payload) {
        read.attributes.emplace_back(type, ByteVector(payload.begin(), payload.end()));
    });
    return read;
}

template <class T>
ByteVector BytesOf(const T& value, std::size_t size = sizeof(T)) {
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    return ByteVector(bytes, bytes + size);
}

struct RouteRequestCase {
    const char* name;
    NetlinkVerb verb;
    std::uint16_t type;
    std::uint16_t flags;
};

class OwnDefaultRouteRequestTest : public ::testing::TestWithParam<RouteRequestCase> {};

TEST_P(OwnDefaultRouteRequestTest, NamesOurProtocolMetricAndTheRouter) {
    const auto& testCase = GetParam();
    const ReadRequest read = ReadBack<rtmsg>(OwnDefaultRouteRequest(testCase.verb, 7, kRouter));
    EXPECT_EQ(read.header.nlmsg_type, testCase.type);
    EXPECT_EQ(read.header.nlmsg_flags, NLM_F_REQUEST | testCase.flags);
    ASSERT_TRUE(read.route);
    EXPECT_EQ(read.route->rtm_family, AF_INET6);
    EXPECT_EQ(read.route->rtm_dst_len, 0);
    EXPECT_EQ(read.route->rtm_table, RT_TABLE_MAIN);
    // A delete names the protocol too, so that the kernel deletes only ours.
    EXPECT_EQ(read.route->rtm_protocol, kOwnRouteProtocol);
    EXPECT_EQ(read.route->rtm_type, RTN_UNICAST);
    EXPECT_EQ(read.attributes, (std::vector<std::pair<std::uint16_t, ByteVector>>{
                                   {RTA_GATEWAY, BytesOf(kRouter)},
                                   {RTA_OIF, BytesOf(std::uint32_t{7})},
                                   {RTA_PRIORITY, BytesOf(kOwnRouteMetric)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, OwnDefaultRouteRequestTest,
    ::testing::Values(
        // Never NLM_F_REPLACE: that would take over an administrator's route of our metric.
        RouteRequestCase{"Add", NetlinkVerb::Add, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL},
        RouteRequestCase{"Delete", NetlinkVerb::Delete, RTM_DELROUTE, 0}));

TEST(OwnRouteMetric, IsBelowEveryRouteAnRaOrNetworkManagerMakes) {
    EXPECT_LT(kOwnRouteMetric, 100u);
    EXPECT_GT(kOwnRouteMetric, 0u);
}

// ---- neighbour entries ----------------------------------------------------

ndmsg Neighbour(std::uint16_t state, std::uint8_t flags = 0, std::uint8_t family = AF_INET6) {
    ndmsg header{};
    header.ndm_family = family;
    header.ndm_ifindex = 2;
    header.ndm_state = state;
    header.ndm_flags = flags;
    return header;
}

const MacAddress kRouterMac{0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
const ByteVector kDestination = Attribute(NDA_DST, kRouter);
const ByteVector kLinkAddress = Attribute(NDA_LLADDR, kRouterMac);
const ByteVector kOurMark = Attribute(NDA_PROTOCOL, kOwnEntryProtocol);

struct NeighbourCase {
    const char* name;
    ByteVector message;
    std::optional<Ipv6Neighbour> expected;
    bool ownPin = false;
};

class ParseIpv6NeighbourTest : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(ParseIpv6NeighbourTest, ReadsIpv6EntriesOnly) {
    const auto entry = ParseIpv6Neighbour(Bytes(GetParam().message));
    EXPECT_EQ(entry, GetParam().expected);
    if (entry) {
        EXPECT_EQ(IsOwnPin(*entry), GetParam().ownPin);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ParseIpv6NeighbourTest,
    ::testing::Values(
        NeighbourCase{"OurPin",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_PERMANENT, NTF_ROUTER),
                              {kDestination, kLinkAddress, kOurMark}),
                      Ipv6Neighbour{2, kRouter, kRouterMac, NUD_PERMANENT, kOwnEntryProtocol, true},
                      true},
        NeighbourCase{"AnAdministratorsPin",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_PERMANENT), {kDestination, kLinkAddress}),
                      Ipv6Neighbour{2, kRouter, kRouterMac, NUD_PERMANENT, 0, false}},
        NeighbourCase{"LearnedWithOurMarkLeft",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_STALE, NTF_ROUTER),
                              {kDestination, kLinkAddress, kOurMark}),
                      Ipv6Neighbour{2, kRouter, kRouterMac, NUD_STALE, kOwnEntryProtocol, true}},
        NeighbourCase{"Incomplete",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_INCOMPLETE), {kDestination}),
                      Ipv6Neighbour{2, kRouter, std::nullopt, NUD_INCOMPLETE, 0, false}},
        NeighbourCase{"Deleted",
                      Message(RTM_DELNEIGH, Neighbour(NUD_REACHABLE), {kDestination, kLinkAddress}),
                      Ipv6Neighbour{2, kRouter, kRouterMac, NUD_REACHABLE, 0, false}},
        NeighbourCase{"ShortLinkAddress",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_STALE),
                              {kDestination, Attribute(NDA_LLADDR, kRouterMac, 4)}),
                      Ipv6Neighbour{2, kRouter, std::nullopt, NUD_STALE, 0, false}},
        NeighbourCase{"Ipv4",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_PERMANENT, 0, AF_INET),
                              {Attribute(NDA_DST, std::uint32_t{0x0100000a}), kLinkAddress}),
                      std::nullopt},
        NeighbourCase{"Proxy",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_PERMANENT, NTF_PROXY), {kDestination}),
                      std::nullopt},
        NeighbourCase{"WithoutAddress",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_PERMANENT), {kLinkAddress}),
                      std::nullopt},
        NeighbourCase{"ShortAddress",
                      Message(RTM_NEWNEIGH, Neighbour(NUD_PERMANENT),
                              {Attribute(NDA_DST, kRouter, 4), kLinkAddress}),
                      std::nullopt},
        NeighbourCase{"Route", Message(RTM_NEWROUTE, Neighbour(NUD_PERMANENT), {kDestination}),
                      std::nullopt}));

TEST(PinRequest, ReplacesWithAPermanentRouterEntryCarryingOurMark) {
    const ReadRequest read = ReadBack<ndmsg>(PinRequest(7, kRouter, kRouterMac));
    EXPECT_EQ(read.header.nlmsg_type, RTM_NEWNEIGH);
    EXPECT_EQ(read.header.nlmsg_flags, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE);
    ASSERT_TRUE(read.neighbour);
    EXPECT_EQ(read.neighbour->ndm_family, AF_INET6);
    EXPECT_EQ(read.neighbour->ndm_ifindex, 7);
    EXPECT_EQ(read.neighbour->ndm_state, NUD_PERMANENT);
    EXPECT_EQ(read.neighbour->ndm_flags, NTF_ROUTER);
    EXPECT_EQ(read.attributes, (std::vector<std::pair<std::uint16_t, ByteVector>>{
                                   {NDA_DST, BytesOf(kRouter)},
                                   {NDA_LLADDR, BytesOf(kRouterMac)},
                                   {NDA_PROTOCOL, BytesOf(kOwnEntryProtocol)}}));
}

// ---- events ---------------------------------------------------------------

struct EventCase {
    const char* name;
    ByteVector message;
    std::optional<RouterEvent::Kind> kind;
};

class ParseRouterEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ParseRouterEventTest, TellsDefaultRoutesAndIpv6EntriesApart) {
    const auto event = ParseRouterEvent(Bytes(GetParam().message));
    ASSERT_EQ(event.has_value(), GetParam().kind.has_value());
    if (!event) return;
    EXPECT_EQ(event->kind, *GetParam().kind);
    const bool aboutRoutes = event->kind == RouterEvent::Kind::DefaultRoute ||
                             event->kind == RouterEvent::Kind::DefaultRouteGone;
    if (aboutRoutes) {
        ASSERT_EQ(event->routes.size(), 1u);
        EXPECT_EQ(event->routes[0].gateway, kRouter);
    } else {
        EXPECT_EQ(event->neighbour.address, kRouter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, ParseRouterEventTest,
    ::testing::Values(
        EventCase{"RouteAdded", Message(RTM_NEWROUTE, Route(), {kGateway, kOif}),
                  RouterEvent::Kind::DefaultRoute},
        EventCase{"RouteDeleted", Message(RTM_DELROUTE, Route(), {kGateway, kOif}),
                  RouterEvent::Kind::DefaultRouteGone},
        EventCase{"PrefixRoute", Message(RTM_NEWROUTE, Route(RTPROT_RA, 64), {kGateway, kOif}),
                  std::nullopt},
        EventCase{"EntryChanged",
                  Message(RTM_NEWNEIGH, Neighbour(NUD_STALE), {kDestination, kLinkAddress}),
                  RouterEvent::Kind::Neighbour},
        EventCase{"EntryDeleted", Message(RTM_DELNEIGH, Neighbour(NUD_PERMANENT), {kDestination}),
                  RouterEvent::Kind::NeighbourGone},
        EventCase{"Ipv4Entry",
                  Message(RTM_NEWNEIGH, Neighbour(NUD_STALE, 0, AF_INET),
                          {Attribute(NDA_DST, std::uint32_t{0x0100000a})}),
                  std::nullopt},
        EventCase{"Link", Message(RTM_NEWLINK, Neighbour(0), {}), std::nullopt},
        EventCase{"Truncated", ByteVector(8), std::nullopt}));

}  // namespace
}  // namespace wardlyn::netlink

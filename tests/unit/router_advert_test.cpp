#include "arp/router_advert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace wardlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 16 bytes of a router advertisement's header: hop limit 64, M and O
// set, high preference, lifetime 1800 s, reachable 30000 ms, retrans 1000 ms.
Bytes Header() {
    return {134, 0, 0, 0, 64, 0xc8, 0x07, 0x08, 0, 0, 0x75, 0x30, 0, 0, 0x03, 0xe8};
}

Bytes With(Bytes advert, std::initializer_list<Bytes> options) {
    for (const Bytes& option : options) advert.insert(advert.end(), option.begin(), option.end());
    return advert;
}

const Bytes kLinkLayer{1, 1, 0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
const Bytes kOtherLinkLayer{1, 1, 0x02, 0x00, 0x5e, 0x00, 0x00, 0x66};
const Bytes kMtu{5, 1, 0, 0, 0, 0, 0x05, 0x00};
// 2001:db8:1::/64, on-link and autonomous, valid 86400 s, preferred 14400 s.
const Bytes kPrefix{3,    4, 64, 0xc0, 0x00, 0x01, 0x51, 0x80, 0x00, 0x00, 0x38,
                    0x40, 0, 0,  0,    0,    0x20, 0x01, 0x0d, 0xb8, 0x00, 0x01,
                    0,    0, 0,  0,    0,    0,    0,    0,    0,    0};
// 2001:db8:2::/48, low preference, lifetime 600 s, in two units.
const Bytes kRoute{24, 2, 48, 0x18, 0, 0, 0x02, 0x58, 0x20, 0x01, 0x0d, 0xb8, 0, 0x02, 0, 0};
// Two servers, lifetime 600 s.
const Bytes kDns{25, 5, 0, 0, 0, 0, 0x02, 0x58, 0x20, 0x01, 0x0d, 0xb8, 0,    0,
                 0,  0, 0, 0, 0, 0, 0,    0,    0,    0x53, 0x20, 0x01, 0x0d, 0xb8,
                 0,  0, 0, 0, 0, 0, 0,    0,    0,    0,    0,    0x54};

TEST(RouterAdvert, ReadsTheHeader) {
    const auto advert = ParseRouterAdvert(Header());
    ASSERT_TRUE(advert);
    EXPECT_EQ(advert->hopLimit, 64);
    EXPECT_TRUE(advert->managed);
    EXPECT_TRUE(advert->other);
    EXPECT_EQ(advert->preference, RouterPreference::High);
    EXPECT_EQ(advert->routerLifetime, 1800);
    EXPECT_EQ(advert->reachableMs, 30000u);
    EXPECT_EQ(advert->retransMs, 1000u);
    EXPECT_FALSE(advert->sourceLinkLayer);
    EXPECT_FALSE(advert->mtu);
}

TEST(RouterAdvert, ReadsEveryOptionInAnyOrder) {
    const auto advert = ParseRouterAdvert(
        With(Header(), {kMtu, kPrefix, kRoute, kDns, kLinkLayer, {99, 1, 0, 0, 0, 0, 0, 0}}));
    ASSERT_TRUE(advert) << RaFaultText(advert.error());
    ASSERT_TRUE(advert->sourceLinkLayer);
    EXPECT_EQ(*advert->sourceLinkLayer, (MacAddress{0x02, 0x00, 0x5e, 0x00, 0x00, 0x01}));
    // Behind the header, the MTU, the prefix, the route and the servers.
    EXPECT_EQ(advert->sourceLinkLayerOffset, 16u + 8 + 32 + 16 + 40);
    EXPECT_EQ(advert->mtu, 1280u);
    ASSERT_EQ(advert->prefixes.size(), 1u);
    const RaPrefix& prefix = advert->prefixes[0];
    EXPECT_EQ(prefix.length, 64);
    EXPECT_TRUE(prefix.onLink);
    EXPECT_TRUE(prefix.autonomous);
    EXPECT_EQ(prefix.validLifetime, 86400u);
    EXPECT_EQ(prefix.preferredLifetime, 14400u);
    EXPECT_EQ(prefix.prefix[0], 0x20);
    EXPECT_EQ(prefix.prefix[5], 0x01);
    ASSERT_EQ(advert->routes.size(), 1u);
    EXPECT_EQ(advert->routes[0].length, 48);
    EXPECT_EQ(advert->routes[0].preference, RouterPreference::Low);
    EXPECT_EQ(advert->routes[0].lifetime, 600u);
    EXPECT_EQ(advert->routes[0].prefix[5], 0x02);
    EXPECT_EQ(advert->routes[0].prefix[8], 0);
    ASSERT_EQ(advert->dnsServers.size(), 1u);
    EXPECT_EQ(advert->dnsServers[0].lifetime, 600u);
    ASSERT_EQ(advert->dnsServers[0].servers.size(), 2u);
    EXPECT_EQ(advert->dnsServers[0].servers[1][15], 0x54);
    EXPECT_EQ(advert->otherOptions, 1u);
    EXPECT_FALSE(LinkLayerOptionFirst(*advert));
}

TEST(RouterAdvert, TakesTheFirstLinkLayerOptionAsTheKernelDoes) {
    const auto advert = ParseRouterAdvert(With(Header(), {kLinkLayer, kOtherLinkLayer}));
    ASSERT_TRUE(advert);
    EXPECT_EQ((*advert->sourceLinkLayer)[5], 0x01);
    EXPECT_EQ(advert->sourceLinkLayerOffset, 16u);
    EXPECT_TRUE(LinkLayerOptionFirst(*advert));
    EXPECT_FALSE(ClaimsAnotherLinkLayer(*advert, {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01}));
    EXPECT_TRUE(ClaimsAnotherLinkLayer(*advert, {0x02, 0x00, 0x5e, 0x00, 0x00, 0x66}));
    // Without the option nothing is claimed.
    EXPECT_FALSE(ClaimsAnotherLinkLayer(*ParseRouterAdvert(Header()), {}));
    EXPECT_FALSE(LinkLayerOptionFirst(*ParseRouterAdvert(Header())));
}

struct HostileCase {
    const char* name;
    Bytes frame;
    RaFault fault;
};

Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

class HostileAdvert : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileAdvert, IsRefusedForWhatItIs) {
    const auto advert = ParseRouterAdvert(GetParam().frame);
    ASSERT_FALSE(advert);
    EXPECT_EQ(advert.error(), GetParam().fault) << RaFaultText(advert.error());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HostileAdvert,
    ::testing::Values(
        HostileCase{"Empty", {}, RaFault::TooShort},
        HostileCase{"HalfAHeader", Cut(Header(), 15), RaFault::TooShort},
        HostileCase{"LongerThanAPayload", Bytes(65536, 0), RaFault::TooLong},
        HostileCase{"ASolicitation", Changed(Header(), 0, 133), RaFault::NotAnAdvert},
        HostileCase{"ARedirect", Changed(Header(), 0, 137), RaFault::NotAnAdvert},
        HostileCase{"ACodeOtherThanZero", Changed(Header(), 1, 1), RaFault::NotAnAdvert},
        HostileCase{"AZeroLengthOption", With(Header(), {kMtu, {1, 0, 0, 0, 0, 0, 0, 0}}),
                    RaFault::ZeroLengthOption},
        HostileCase{"AZeroLengthOptionAtTheEnd", With(Header(), {{7, 0}}),
                    RaFault::ZeroLengthOption},
        HostileCase{"OneByteOfAnOption", With(Header(), {{1}}), RaFault::OptionPastEnd},
        HostileCase{"AnOptionPastTheEnd", Cut(With(Header(), {kPrefix}), 16 + 31),
                    RaFault::OptionPastEnd},
        HostileCase{"ALengthOf255Units", With(Header(), {{25, 255, 0, 0, 0, 0, 0, 0}}),
                    RaFault::OptionPastEnd},
        HostileCase{"ALinkLayerOptionOfTwoUnits",
                    With(Header(), {{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
                    RaFault::BadOptionLength},
        HostileCase{"APrefixOfThreeUnits", With(Header(), {Changed(Cut(kPrefix, 24), 1, 3)}),
                    RaFault::BadOptionLength},
        HostileCase{"APrefixOf129Bits", With(Header(), {Changed(kPrefix, 2, 129)}),
                    RaFault::BadPrefixLength},
        HostileCase{"AnMtuOfTwoUnits",
                    With(Header(), {{5, 2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
                    RaFault::BadOptionLength},
        HostileCase{"ARouteOfFourUnits",
                    With(Header(), {Changed(With(kRoute, {Bytes(16, 0)}), 1, 4)}),
                    RaFault::BadOptionLength},
        HostileCase{"ARouteLongerThanItsBytes", With(Header(), {Changed(kRoute, 2, 65)}),
                    RaFault::BadPrefixLength},
        HostileCase{"ARouteWithoutBytesForItsPrefix", With(Header(), {{24, 1, 8, 0, 0, 0, 0, 0}}),
                    RaFault::BadPrefixLength},
        HostileCase{"ServersOfTwoUnits", With(Header(), {Cut(Changed(kDns, 1, 2), 16)}),
                    RaFault::BadOptionLength},
        HostileCase{"ServersOfAnEvenLength", With(Header(), {Cut(Changed(kDns, 1, 4), 32)}),
                    RaFault::BadOptionLength}),
    [](const ::testing::TestParamInfo<HostileCase>& row) { return std::string(row.param.name); });

// Every cut of a good advertisement is refused, but those at the end of an
// option, which are whole advertisements of fewer options.
TEST(RouterAdvert, EveryCutOfAGoodAdvertIsRefusedUnlessItEndsAnOption) {
    const Bytes good = With(Header(), {kLinkLayer, kMtu, kPrefix, kRoute, kDns});
    ASSERT_TRUE(ParseRouterAdvert(good));
    const std::vector<std::size_t> ends{16, 24, 32, 64, 80};
    for (std::size_t size = 0; size < good.size(); ++size) {
        const bool whole = std::ranges::find(ends, size) != ends.end();
        EXPECT_EQ(ParseRouterAdvert(Cut(good, size)).has_value(), whole) << size;
    }
}

}  // namespace
}  // namespace wardlyn

#include "arp/router_filter_rules.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

RouterPin Pin(std::uint32_t ifIndex, std::optional<std::string> name, std::uint8_t last,
              const char* linkLocal) {
    RouterPin pin{.ifIndex = ifIndex, .ifName = std::move(name)};
    pin.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, last};
    EXPECT_EQ(::inet_pton(AF_INET6, linkLocal, pin.linkLocal.data()), 1);
    return pin;
}

constexpr const char* kHeaders =
    "table ip6 wardlyn\n"
    "delete table ip6 wardlyn\n"
    "table netdev wardlyn\n"
    "delete table netdev wardlyn\n";

TEST(RouterFilterRules, OnePinInTheInputHook) {
    const RouterPin pin = Pin(3, "eth0", 1, "fe80::1");
    EXPECT_EQ(
        RouterFilterReplaceBatch(std::span(&pin, 1)),
        std::string(kHeaders) +
            "table ip6 wardlyn {\n"
            "  chain input {\n"
            "    type filter hook input priority -150; policy accept;\n"
            "    meta iifname \"eth0\" icmpv6 type { nd-router-advert, nd-redirect } ether saddr "
            "!= 02:00:5e:00:00:01 counter drop comment \"ifindex 3 other mac\"\n"
            "    meta iifname \"eth0\" icmpv6 type { nd-router-advert, nd-redirect } ip6 saddr != "
            "fe80::1 counter drop comment \"ifindex 3 other address\"\n"
            "    meta iifname \"eth0\" icmpv6 type nd-router-advert ether saddr 02:00:5e:00:00:01 "
            "@th,128,16 0x0101 @th,144,48 != 0x02005e000001 counter drop comment \"ifindex 3 "
            "other link-layer option\"\n"
            "  }\n"
            "}\n");
}

TEST(RouterFilterRules, OnePinInTheIngressHookHasAChainOnItsDevice) {
    const RouterPin pin = Pin(3, "eth0", 1, "fe80::1");
    const std::string batch =
        RouterFilterReplaceBatch(std::span(&pin, 1), RouterFilterHook::Ingress);
    EXPECT_THAT(batch, HasSubstr("table netdev wardlyn {\n  chain ingress3 {\n    type filter hook "
                                 "ingress device \"eth0\" priority -150; policy accept;\n    "
                                 "icmpv6 type { nd-router-advert, nd-redirect } ether saddr != "));
    EXPECT_THAT(batch, Not(HasSubstr("iifname")));
    EXPECT_THAT(batch, Not(HasSubstr("table ip6 wardlyn {")));
}

TEST(RouterFilterRules, AnInterfaceNameThatIsNotPlainIsNamedByItsIndex) {
    const RouterPin pin = Pin(7, "eth0\" accept; #", 1, "fe80::1");
    const std::string input = RouterFilterReplaceBatch(std::span(&pin, 1));
    EXPECT_THAT(input, HasSubstr("meta iif 7 icmpv6"));
    EXPECT_THAT(input, Not(HasSubstr("accept; #")));
    // The ingress hook needs a device's name: without a plain one, no chain.
    const std::string ingress =
        RouterFilterReplaceBatch(std::span(&pin, 1), RouterFilterHook::Ingress);
    EXPECT_THAT(ingress, Not(HasSubstr("chain")));
    EXPECT_THAT(ingress, Not(HasSubstr("accept; #")));
}

TEST(RouterFilterRules, TwoRoutersOnOneInterfaceEachKeepTheirOwnAddress) {
    const RouterPin pins[] = {Pin(3, "eth0", 1, "fe80::1"), Pin(4, "eth1", 9, "fe80::9"),
                              Pin(3, "eth0", 2, "fe80::2")};
    const std::string batch = RouterFilterReplaceBatch(pins);
    EXPECT_THAT(batch, HasSubstr("meta iifname \"eth0\" icmpv6 type { nd-router-advert, "
                                 "nd-redirect } ether saddr != { 02:00:5e:00:00:01, "
                                 "02:00:5e:00:00:02 } counter drop"));
    EXPECT_THAT(batch, HasSubstr("ip6 saddr != { fe80::1, fe80::2 } counter drop"));
    EXPECT_THAT(batch, HasSubstr("ether saddr . ip6 saddr != { 02:00:5e:00:00:01 . fe80::1, "
                                 "02:00:5e:00:00:02 . fe80::2 } counter drop"));
    EXPECT_THAT(batch, HasSubstr("meta iifname \"eth1\" icmpv6 type { nd-router-advert, "
                                 "nd-redirect } ether saddr != 02:00:5e:00:00:09 counter drop"));
    EXPECT_THAT(batch, HasSubstr("ether saddr 02:00:5e:00:00:02 @th,128,16 0x0101 @th,144,48 != "
                                 "0x02005e000002"));
}

TEST(RouterFilterRules, ARouterThatSendsItsOptionFirstHasItFirstAlways) {
    RouterPin pin = Pin(3, "eth0", 1, "fe80::1");
    pin.linkLayerOptionFirst = true;
    const std::string batch = RouterFilterReplaceBatch(std::span(&pin, 1));
    EXPECT_THAT(batch, HasSubstr("icmpv6 type nd-router-advert ether saddr 02:00:5e:00:00:01 "
                                 "@th,128,64 != 0x010102005e000001 counter drop comment "
                                 "\"ifindex 3 other link-layer option\"\n"));
    EXPECT_THAT(batch, Not(HasSubstr("@th,144,48")));
}

TEST(RouterFilterRules, NoPinLeavesAnEmptyChainAndRemovalNamesBothTables) {
    EXPECT_EQ(RouterFilterReplaceBatch({}),
              std::string(kHeaders) +
                  "table ip6 wardlyn {\n  chain input {\n    type filter hook input priority "
                  "-150; policy accept;\n  }\n}\n");
    EXPECT_EQ(RouterFilterRemoveBatch(), kHeaders);
    EXPECT_EQ(RouterFilterListCommand(), "list table ip6 wardlyn");
    EXPECT_EQ(RouterFilterListCommand(RouterFilterHook::Ingress), "list table netdev wardlyn");
}

TEST(RouterFilterRules, CountersAreReadByTheirComments) {
    // As nft lists the table, with lines of others and hostile ones.
    const std::string listing =
        "table ip6 wardlyn {\n"
        "\tchain input {\n"
        "\t\ttype filter hook input priority mangle; policy accept;\n"
        "\t\tiifname \"eth0\" icmpv6 type { nd-router-advert, nd-redirect } ether saddr != "
        "be:59:0f:32:fd:8a counter packets 12 bytes 768 drop comment \"ifindex 2 other mac\"\n"
        "\t\tiifname \"eth0\" icmpv6 type { nd-router-advert, nd-redirect } ip6 saddr != "
        "fe80::1 counter packets 0 bytes 0 drop comment \"ifindex 2 other address\"\n"
        "\t\tiifname \"eth0\" icmpv6 type { nd-router-advert, nd-redirect } ether saddr . ip6 "
        "saddr != { a . b } counter packets 2 bytes 128 drop comment \"ifindex 2 other "
        "address\"\n"
        "\t\tiifname \"eth0\" icmpv6 type nd-router-advert ether saddr be:59:0f:32:fd:8a "
        "@th,128,16 0x101 @th,144,48 != 0xbe590f32fd8a counter packets 5 bytes 320 drop comment "
        "\"ifindex 2 other link-layer option\"\n"
        "\t\tcounter packets 99 bytes 1 comment \"ifindex 2 something else\"\n"
        "\t\tcounter packets 99 bytes 1 comment \"ifindex 0 other mac\"\n"
        "\t\tcounter packets 99 bytes 1 comment \"ifindex 99999999999 other mac\"\n"
        "\t\tcounter packets x bytes 1 comment \"ifindex 2 other mac\"\n"
        "\t\tcounter packets 7 bytes 1 comment \"ifindex 2\"\n"
        "\t}\n"
        "}\n";
    EXPECT_THAT(ParseRouterRefusals(listing),
                ElementsAre(RouterRefusal{2, RouterRefusalKind::OtherMac, 12},
                            RouterRefusal{2, RouterRefusalKind::OtherAddress, 2},
                            RouterRefusal{2, RouterRefusalKind::OtherLinkLayerOption, 5}));
    EXPECT_TRUE(ParseRouterRefusals("").empty());
}

}  // namespace
}  // namespace wardlyn

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "arp/address_text.h"
#include "arp/arp_filter_sync.h"
#include "arp/protection_keeper.h"
#include "arp/redirect_filter_rules.h"
#include "tests/fakes/fake_arp_filter.h"
#include "tests/fakes/fake_ip_helper.h"
#include "tests/fixtures/case_names.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using wardlyn::testing::FakeArpFilter;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;
using namespace std::chrono_literals;

FilteredPin Pin(std::uint32_t ifIndex, const char* ip, MacAddress mac) {
    return {.ifIndex = ifIndex, .address = InetAddr(ip), .mac = mac};
}

// --- the rule text -----------------------------------------------------------

struct RedirectRuleCase {
    const char* name;
    std::optional<std::string> ifName;
    std::string where;  // how the rule names its interface
};

class RedirectRuleText : public ::testing::TestWithParam<RedirectRuleCase> {};

TEST_P(RedirectRuleText, IsBuiltFromOurOwnValuesAlone) {
    const RedirectInterface interface { 3, GetParam().ifName };
    EXPECT_EQ(RedirectFilterReplaceBatch(std::span(&interface, 1)),
              "table ip wardlyn\n"
              "delete table ip wardlyn\n"
              "table ip wardlyn {\n"
              "  chain input {\n"
              "    type filter hook input priority 0; policy accept;\n"
              "    " +
                  GetParam().where +
                  " icmp type redirect counter drop comment \"ifindex 3\"\n"
                  "  }\n"
                  "}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, RedirectRuleText,
    ::testing::Values(RedirectRuleCase{"Plain", "eth0", "meta iifname \"eth0\""},
                      RedirectRuleCase{"Dotted", "enp3s0.10", "meta iifname \"enp3s0.10\""},
                      RedirectRuleCase{"NoName", std::nullopt, "meta iif 3"},
                      RedirectRuleCase{"Quote", "a\"b", "meta iif 3"},
                      RedirectRuleCase{"Semicolon", "x;flush", "meta iif 3"},
                      RedirectRuleCase{"Newline", "x\ny", "meta iif 3"},
                      RedirectRuleCase{"TooLong", "abcdefghijklmnop", "meta iif 3"}),
    CaseName());

TEST(RedirectRuleBatch, OneRulePerInterfaceOfThePinsInTheSameTransactionAsTheArpRules) {
    const std::vector<NamedFilteredPin> pins{{Pin(2, "192.0.2.1", kGatewayMac), "eth0"},
                                             {Pin(2, "192.0.2.2", kAttackerMac), "eth0"},
                                             {Pin(4, "198.51.100.1", kGatewayMac), "wlan0"}};
    EXPECT_THAT(RedirectInterfacesOf(pins),
                ElementsAre(RedirectInterface{2, "eth0"}, RedirectInterface{4, "wlan0"}));

    const std::string batch = KernelRulesReplaceBatch(pins);
    // The ARP rules first, then ours for redirects: one buffer, one commit.
    EXPECT_EQ(batch.find(ArpFilterReplaceBatch(pins)), 0u);
    EXPECT_THAT(batch, HasSubstr("meta iifname \"eth0\" icmp type redirect counter drop "
                                 "comment \"ifindex 2\"\n    meta iifname \"wlan0\" icmp type "
                                 "redirect counter drop comment \"ifindex 4\"\n"));
    EXPECT_EQ(KernelRulesRemoveBatch(),
              "table arp wardlyn\ndelete table arp wardlyn\n"
              "table ip wardlyn\ndelete table ip wardlyn\n");
    // No other table is ever named.
    for (const std::string& text : {batch, KernelRulesRemoveBatch()}) {
        EXPECT_THAT(text, Not(HasSubstr("inet"))) << text;
        EXPECT_THAT(text, Not(HasSubstr("flush"))) << text;
    }
}

// --- the counters ------------------------------------------------------------

TEST(RefusedRedirectsListing, CountsAreReadByTheIndexInEachRulesComment) {
    // As nft 1.0.6 lists the table.
    const std::string listing =
        "table ip wardlyn {\n"
        "\tchain input {\n"
        "\t\ttype filter hook input priority filter; policy accept;\n"
        "\t\tiifname \"eth0\" icmp type redirect counter packets 7 bytes 392 drop comment "
        "\"ifindex 2\"\n"
        "\t\tiif \"wlan0\" icmp type redirect counter packets 0 bytes 0 drop comment "
        "\"ifindex 4\"\n"
        // Someone else's rule in our chain, and a comment without its number.
        "\t\ticmp type redirect counter packets 9 bytes 0 drop\n"
        "\t\ticmp type redirect counter packets 9 bytes 0 drop comment \"ifindex x\"\n"
        "\t\ticmp type redirect counter packets 18446744073709551616 bytes 0 drop comment "
        "\"ifindex 5\"\n"
        "\t\ticmp type redirect counter packets 1 bytes 0 drop comment \"ifindex 4294967296\"\n"
        "\t}\n"
        "}\n";
    EXPECT_THAT(ParseRefusedRedirects(listing),
                ElementsAre(RedirectCount{2, "", 7}, RedirectCount{4, "", 0}));
    EXPECT_THAT(ParseRefusedRedirects(""), IsEmpty());
}

// The PC's traffic through each pin is counted in the same table, on the
// way out, without a verdict: whether the PC uses the pin.
TEST(PinTraffic, OneCountingRulePerPinReadBackByItsAddress) {
    const std::vector<NamedFilteredPin> pins{{Pin(2, "192.0.2.1", kGatewayMac), "eth0"},
                                             {Pin(3, "192.0.2.2", kAttackerMac), "x;flush"}};
    const std::string batch = KernelRulesReplaceBatch(pins);
    EXPECT_THAT(batch, HasSubstr("chain postrouting {\n    type filter hook postrouting "
                                 "priority 0; policy accept;\n"
                                 "    meta oifname \"eth0\" rt ip nexthop 192.0.2.1 counter "
                                 "comment \"sent via 192.0.2.1\"\n"
                                 "    meta oif 3 rt ip nexthop 192.0.2.2 counter comment "
                                 "\"sent via 192.0.2.2\"\n"));
    EXPECT_THAT(batch, Not(HasSubstr("x;flush")));
    // As nft 1.0.6 lists it.
    const std::string listing =
        "table ip wardlyn {\n"
        "\tchain postrouting {\n"
        "\t\ttype filter hook postrouting priority filter; policy accept;\n"
        "\t\toifname \"eth0\" rt ip nexthop 192.0.2.1 counter packets 12 bytes 1008 comment "
        "\"sent via 192.0.2.1\"\n"
        "\t\trt ip nexthop 192.0.2.9 counter packets 4 bytes 0\n"
        "\t\trt ip nexthop 192.0.2.9 counter packets 4 bytes 0 comment \"sent via x\"\n"
        "\t}\n"
        "}\n";
    EXPECT_THAT(ParsePinTraffic(listing), ElementsAre(PinTraffic{InetAddr("192.0.2.1"), 12}));
}

// --- keeping the counters and the learned redirects ----------------------------

class RedirectSyncTest : public ::testing::Test {
protected:
    RedirectSyncTest() { sync.SetFilter(&filter); }
    FakeArpFilter filter;
    std::vector<std::string> debug;
    ArpFilterSync sync{[this](const char* text) { debug.emplace_back(text); }};
};

// A counter that grew says the PC sent through that pin; the first reading
// of a counter, and one that fell (the table written anew), say nothing.
TEST_F(RedirectSyncTest, ThePinsThePcSentThroughSinceTheLastReading) {
    const std::uint32_t gateway = InetAddr("192.0.2.1");
    EXPECT_THAT(sync.AddressesSentThrough(), IsEmpty()) << "no rule in force";
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    filter.sent[gateway] = 5;
    EXPECT_THAT(sync.AddressesSentThrough(), IsEmpty());
    EXPECT_THAT(sync.AddressesSentThrough(), IsEmpty()) << "idle";
    filter.sent[gateway] = 9;
    EXPECT_THAT(sync.AddressesSentThrough(), ElementsAre(gateway));
    filter.sent[gateway] = 1;
    EXPECT_THAT(sync.AddressesSentThrough(), IsEmpty());
}

TEST_F(RedirectSyncTest, WhatWasLearnedGoesOnceEachTimeAnInterfaceIsGuarded) {
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_EQ(filter.forgets, 1);
    // Another pin on the same interface: nothing new is guarded.
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac), Pin(2, "192.0.2.2", kGatewayMac)});
    EXPECT_EQ(filter.forgets, 1);
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac), Pin(5, "198.51.100.1", kGatewayMac)});
    EXPECT_EQ(filter.forgets, 2);
    sync.Remove();
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_EQ(filter.forgets, 3) << "protection begun again";
}

TEST_F(RedirectSyncTest, NothingIsForgottenBeforeTheRuleIsInForce) {
    filter.failure = Error{ErrorKind::PermissionDenied, 1, "nftables"};
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_EQ(filter.forgets, 0);
    EXPECT_THAT(sync.NewRefusedRedirects(), IsEmpty());
    EXPECT_EQ(filter.reads, 0) << "no rule, no reading";
}

TEST_F(RedirectSyncTest, AForgetTheSandboxRefusesIsToldOnce) {
    filter.forgetFailure = Error{ErrorKind::PermissionDenied, 30, "the route cache's flush"};
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    sync.Remove();
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_EQ(filter.forgets, 2);
    const auto told = std::ranges::count_if(debug, [](const std::string& line) {
        return line.find("could not be forgotten") != line.npos;
    });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(filter.present) << "the rule holds all the same";
}

TEST_F(RedirectSyncTest, EachReadingSaysWhatIsNewSinceTheLast) {
    EXPECT_THAT(sync.NewRefusedRedirects(), IsEmpty());
    EXPECT_EQ(filter.reads, 0) << "nothing of ours yet";
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac), Pin(5, "198.51.100.1", kGatewayMac)});
    EXPECT_THAT(sync.NewRefusedRedirects(), IsEmpty());
    filter.refused[2] = 3;
    EXPECT_THAT(sync.NewRefusedRedirects(), ElementsAre(RedirectCount{2, "eth2", 3}));
    EXPECT_THAT(sync.NewRefusedRedirects(), IsEmpty());
    filter.refused[2] = 5;
    filter.refused[5] = 1;
    EXPECT_THAT(sync.NewRefusedRedirects(),
                ElementsAre(RedirectCount{2, "eth2", 2}, RedirectCount{5, "eth5", 1}));
    // A table written anew counts from zero.
    filter.refused = {{2, 0}};
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    filter.refused[2] = 1;
    EXPECT_THAT(sync.NewRefusedRedirects(), ElementsAre(RedirectCount{2, "eth2", 1}));
    const int reads = filter.reads;
    sync.Remove();
    EXPECT_THAT(sync.NewRefusedRedirects(), IsEmpty());
    EXPECT_EQ(filter.reads, reads) << "no reading once the rules are gone";
}

TEST_F(RedirectSyncTest, ATableSomeoneTookIsWrittenAgainAfterItsReading) {
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    filter.present = false;  // `nft flush ruleset`
    filter.rules.clear();
    EXPECT_THAT(sync.NewRefusedRedirects(), IsEmpty());
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_THAT(filter.writes, ElementsAre("replace 1", "replace 1"));
    EXPECT_TRUE(filter.present);
    EXPECT_EQ(filter.forgets, 1) << "the interface was guarded all along";
    // Read, and not written again, from now on.
    EXPECT_THAT(sync.NewRefusedRedirects(), IsEmpty());
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_EQ(filter.writes.size(), 2u);
}

TEST_F(RedirectSyncTest, ATableThatKeepsGoingIsToldOnce) {
    for (int tick = 0; tick < 3; ++tick) {
        sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
        filter.present = false;
        (void)sync.NewRefusedRedirects();
    }
    EXPECT_EQ(filter.writes.size(), 3u) << "written again each time it went";
    const auto told = std::ranges::count_if(debug, [](const std::string& line) {
        return line.find("could not be read") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
}

// --- the keeper's report ---------------------------------------------------------

class KeeperRedirectTest : public ::testing::Test {
protected:
    KeeperRedirectTest() {
        net.SetUpPcWithGateway();
        keeper.SetArpFilter(&filter);
        keeper.SetEventSink([this](const ProtectionEvent& event) {
            if (event.kind == ProtectionEventKind::RedirectsRefused) told.push_back(event.message);
            return true;
        });
        EXPECT_EQ(keeper.Start(), ProtectionState::Bound);
    }

    FakeIpHelper net;
    FakeArpFilter filter;
    GatewayGuard guard{net, [](const char*) {}};
    ProtectionKeeper::Clock::time_point now{std::chrono::hours(1)};
    std::vector<std::string> notified;
    ProtectionKeeper keeper{guard, [](const char*) {},
                            [this](const std::string& text) { notified.push_back(text); },
                            [this] { return now; }};
    std::vector<std::string> told;
};

TEST_F(KeeperRedirectTest, ARefusalIsToldOnTheTickAtThePaceOfTheOtherReports) {
    keeper.Tick();
    EXPECT_THAT(told, IsEmpty());
    filter.refused[2] = 1;
    keeper.Tick();
    EXPECT_THAT(told, ElementsAre("Refused 1 ICMP redirect on eth2"));
    EXPECT_THAT(notified, ElementsAre("Refused 1 ICMP redirect on eth2"));
    // A flood within the minute is counted and summed into the next line.
    for (int tick = 0; tick < 10; ++tick) {
        filter.refused[2] += 100;
        now += 1s;
        keeper.Tick();
    }
    EXPECT_EQ(told.size(), 1u);
    now += 1min;
    keeper.Tick();
    EXPECT_THAT(told, ElementsAre("Refused 1 ICMP redirect on eth2",
                                  "Refused 1000 ICMP redirects on eth2"));
    EXPECT_EQ(keeper.RedirectsRefused(), 1001u);
}

TEST_F(KeeperRedirectTest, ATickPutsBackATableSomeoneTook) {
    filter.present = false;
    filter.rules.clear();
    keeper.Tick();
    EXPECT_TRUE(filter.present);
    EXPECT_THAT(filter.rules, ElementsAre(Pin(2, "192.0.2.1", kGatewayMac)));
}

TEST_F(KeeperRedirectTest, NoCounterIsReadOnceTheProtectionIsLifted) {
    ASSERT_TRUE(std::holds_alternative<lift::Lifted>(keeper.Lift()));
    const int reads = filter.reads;
    filter.refused[2] = 4;
    keeper.Tick();
    EXPECT_EQ(filter.reads, reads);
    EXPECT_THAT(told, IsEmpty());
    EXPECT_TRUE(filter.GuardedInterfaces().empty());
}

}  // namespace
}  // namespace wardlyn

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arp/address_text.h"
#include "arp/arp_filter_rules.h"
#include "arp/arp_filter_sync.h"
#include "arp/protection_keeper.h"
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

FilteredPin Pin(std::uint32_t ifIndex, const char* ip, MacAddress mac) {
    return {.ifIndex = ifIndex, .address = InetAddr(ip), .mac = mac};
}

// --- the rule text -----------------------------------------------------------

struct RuleCase {
    const char* name;
    std::optional<std::string> ifName;
    std::string expected;  // the rule's line
};

class RuleText : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleText, IsBuiltFromOurOwnValuesAlone) {
    const NamedFilteredPin pin{Pin(3, "192.0.2.1", kGatewayMac), GetParam().ifName};
    const std::string batch = ArpFilterReplaceBatch(std::span(&pin, 1));
    EXPECT_EQ(batch,
              "table arp wardlyn\n"
              "delete table arp wardlyn\n"
              "table arp wardlyn {\n"
              "  chain input {\n"
              "    type filter hook input priority 0; policy accept;\n" +
                  GetParam().expected +
                  "  }\n"
                  "}\n");
}

const std::string kMatch =
    " arp htype 1 arp ptype 0x0800 arp saddr ip 192.0.2.1 arp saddr ether != "
    "02:00:5e:00:02:01 counter drop\n";

INSTANTIATE_TEST_SUITE_P(
    Names, RuleText,
    ::testing::Values(RuleCase{"Plain", "eth0", "    meta iifname \"eth0\"" + kMatch},
                      RuleCase{"Dotted", "enp3s0.10", "    meta iifname \"enp3s0.10\"" + kMatch},
                      RuleCase{"NoName", std::nullopt, "    meta iif 3" + kMatch},
                      RuleCase{"Quote", "a\"b", "    meta iif 3" + kMatch},
                      RuleCase{"Semicolon", "x;flush", "    meta iif 3" + kMatch},
                      RuleCase{"Newline", "x\ny", "    meta iif 3" + kMatch},
                      RuleCase{"Space", "a b", "    meta iif 3" + kMatch},
                      RuleCase{"TooLong", "abcdefghijklmnop", "    meta iif 3" + kMatch},
                      RuleCase{"Empty", "", "    meta iif 3" + kMatch}),
    CaseName());

TEST(RuleBatch, EveryPinHasItsRuleAndNoneLeavesAnEmptyChain) {
    const std::vector<NamedFilteredPin> pins{{Pin(2, "192.0.2.1", kGatewayMac), "eth0"},
                                             {Pin(4, "198.51.100.7", kAttackerMac), "wlan0"}};
    const std::string batch = ArpFilterReplaceBatch(pins);
    EXPECT_THAT(batch, HasSubstr("iifname \"eth0\" arp htype 1 arp ptype 0x0800 arp saddr ip "
                                 "192.0.2.1 arp saddr ether != 02:00:5e:00:02:01"));
    EXPECT_THAT(batch, HasSubstr("iifname \"wlan0\" arp htype 1 arp ptype 0x0800 arp saddr ip "
                                 "198.51.100.7 arp saddr ether != 02:ba:d0:ba:d0:66"));
    EXPECT_THAT(ArpFilterReplaceBatch({}), Not(HasSubstr("drop")));
    EXPECT_EQ(ArpFilterRemoveBatch(), "table arp wardlyn\ndelete table arp wardlyn\n");
}

// --- keeping the rules in step ---------------------------------------------------

class FilterSyncTest : public ::testing::Test {
protected:
    FilterSyncTest() { sync.SetFilter(&filter); }
    FakeArpFilter filter;
    std::vector<std::string> debug;
    ArpFilterSync sync{[this](const char* text) { debug.emplace_back(text); }};
};

TEST_F(FilterSyncTest, WritesOnlyWhenTheSetChanges) {
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_THAT(filter.writes, ElementsAre("replace 1"));
    // The same set in another order, or twice over, is the same set.
    sync.Follow({Pin(3, "192.0.2.2", kGatewayMac), Pin(2, "192.0.2.1", kGatewayMac)});
    sync.Follow({Pin(2, "192.0.2.1", kGatewayMac), Pin(3, "192.0.2.2", kGatewayMac),
                 Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_THAT(filter.writes, ElementsAre("replace 1", "replace 2"));
    sync.Follow({});
    sync.Follow({});
    EXPECT_THAT(filter.writes, ElementsAre("replace 1", "replace 2", "remove"));
    EXPECT_FALSE(filter.present);
}

TEST_F(FilterSyncTest, AStartLeavesTheRulesItFoundUntilItsOwnPin) {
    filter.present = true;  // handed over by the process before
    sync.Follow({});
    EXPECT_THAT(filter.writes, IsEmpty());
    sync.Remove();  // lifted or ended: nothing of ours stays
    EXPECT_THAT(filter.writes, ElementsAre("remove"));
    EXPECT_FALSE(filter.present);
}

TEST_F(FilterSyncTest, AFailingFilterIsToldOnceAndNotRetriedEveryTick) {
    filter.failure = Error{ErrorKind::PermissionDenied, 1, "nftables"};
    for (int tick = 0; tick < 3; ++tick) sync.Follow({Pin(2, "192.0.2.1", kGatewayMac)});
    EXPECT_THAT(filter.writes, ElementsAre("replace 1"));
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_THAT(debug[0], HasSubstr("the pins protect alone"));
    sync.Follow({Pin(2, "192.0.2.1", kAttackerMac)});  // a new set is tried
    EXPECT_EQ(filter.writes.size(), 2u);
    EXPECT_EQ(debug.size(), 1u) << "the same failure is not told again";
}

// --- the keeper's pins and the rules --------------------------------------------

NetworkEvent LinkEvent(std::uint32_t ifIndex, bool up) {
    NetworkEvent event;
    event.kind = NetworkEvent::Kind::Link;
    event.ifIndex = ifIndex;
    event.up = up;
    return event;
}

NetworkEvent Simple(NetworkEvent::Kind kind) {
    NetworkEvent event;
    event.kind = kind;
    return event;
}

class KeeperFilterTest : public ::testing::Test {
protected:
    KeeperFilterTest() {
        net.SetUpPcWithGateway();
        keeper.SetArpFilter(&filter);
    }
    void Feed(std::vector<NetworkEvent> events) { keeper.OnEvents(events); }
    void StartBound() {
        ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
        Feed({LinkEvent(2, true)});
    }

    FakeIpHelper net;
    FakeArpFilter filter;
    GatewayGuard guard{net, [](const char*) {}};
    ProtectionKeeper keeper{guard, [](const char*) {}};
};

TEST_F(KeeperFilterTest, ThePinIsGuardedAndATickChangesNothing) {
    StartBound();
    EXPECT_THAT(filter.rules, ElementsAre(Pin(2, "192.0.2.1", kGatewayMac)));
    for (int tick = 0; tick < 5; ++tick) keeper.Tick();
    EXPECT_THAT(filter.writes, ElementsAre("replace 1"));
}

TEST_F(KeeperFilterTest, TheRuleHoldsWhileTheLinkIsDownAndItsEntryIsGone) {
    StartBound();
    net.table.clear();
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    Feed({LinkEvent(2, false), Simple(NetworkEvent::Kind::Route)});
    ASSERT_EQ(keeper.State(), ProtectionState::Unbound);
    EXPECT_THAT(filter.rules, ElementsAre(Pin(2, "192.0.2.1", kGatewayMac)));
    net.adapters = {{2, "eth2", {"192.0.2.1"}}};
    Feed({LinkEvent(2, true), Simple(NetworkEvent::Kind::Route)});
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_THAT(filter.writes, ElementsAre("replace 1")) << "no moment without the rule";
}

TEST_F(KeeperFilterTest, TheRuleMovesWithThePinToAReplugsNewIndex) {
    StartBound();
    net.table.clear();
    net.adapters = {{7, "eth7", {"192.0.2.1"}}};
    net.addresses = {{InetAddr("192.0.2.10"), 7}};
    Feed({Simple(NetworkEvent::Kind::LinkGone), LinkEvent(7, true),
          Simple(NetworkEvent::Kind::Route)});
    EXPECT_THAT(filter.rules, ElementsAre(Pin(7, "192.0.2.1", kGatewayMac)));
}

struct EndCase {
    const char* name;
    std::function<void(ProtectionKeeper&)> end;
    bool rulesStay;
};

class KeeperFilterEnds : public KeeperFilterTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(KeeperFilterEnds, TheRulesGoWithThePins) {
    StartBound();
    GetParam().end(keeper);
    EXPECT_EQ(filter.present, GetParam().rulesStay);
    // Nothing is written again on its own afterwards.
    const auto writes = filter.writes;
    keeper.Tick();
    EXPECT_EQ(filter.writes, writes);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, KeeperFilterEnds,
    ::testing::Values(EndCase{"Lift", [](ProtectionKeeper& k) { (void)k.Lift(); }, false},
                      EndCase{"Clear", [](ProtectionKeeper& k) { k.Cleared(); }, false},
                      EndCase{"Leave", [](ProtectionKeeper& k) { k.Leave(); }, false},
                      // A hand-over ends the process without Leave: the pins
                      // and their rules stay for the next one.
                      EndCase{"HandOver", [](ProtectionKeeper&) {}, true}),
    CaseName());

TEST_F(KeeperFilterTest, AFailingFilterLeavesTheProtectionAsItWas) {
    filter.failure = Error{ErrorKind::PermissionDenied, 1, "nftables"};
    StartBound();
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(net.Find(2, "192.0.2.1"), nullptr);
}

}  // namespace
}  // namespace wardlyn

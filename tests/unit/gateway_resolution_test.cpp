// How one resolution of the gateway ends in the table: the keeper's rules
// over the guard's reads and writes, on the fake network.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "arp/address_text.h"
#include "arp/gateway_guard.h"
#include "arp/own_pins.h"
#include "arp/protection_keeper.h"
#include "tests/fakes/fake_ip_helper.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;

constexpr MacAddress kHostMac{0x02, 0x00, 0x5E, 0x00, 0x02, 0x0A};
// While everyone is asked, the gateway's learned entry is held as it is, and
// let go as it was when no pin follows.
constexpr const char* kHold = "set 2 192.0.2.1 4";
constexpr const char* kLetGo = "set 2 192.0.2.1 3";

// The test network's PC, with another host and the gateway in its table.
// The keeper's events are taken by a sink, so that the debug lines are the
// resolution's own.
class ResolutionTest : public ::testing::Test {
protected:
    ResolutionTest() {
        net.SetUpPcWithGateway();
        net.table.push_back(FakeIpHelper::Row(2, "192.0.2.20", kHostMac, 3));
        net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, 3));
        keeper.SetEventSink([](const ProtectionEvent&) { return true; });
    }

    // Finds the gateway and lists the table, as every start does.
    void Start() {
        guard.FindGateway();
        (void)guard.RefreshArpList();
        net.calls.clear();
        debug.clear();
    }
    // 保护网关: the fake answers at once.
    ProtectResult Protect() {
        keeper.Protect();
        return keeper.LastResult();
    }
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < guard.RowCount(); ++i) {
            const ArpListRow row = guard.Row(i);
            values.emplace_back(column == 0 ? row.HostType() : row.BindType());
        }
        return values;
    }

    FakeIpHelper net;
    std::vector<std::string> debug;
    GatewayGuard::DebugSink sink = [this](const char* text) { debug.emplace_back(text); };
    GatewayGuard guard{net, sink};
    ProtectionKeeper keeper{guard, sink};
};

// --- binding ----------------------------------------------------------------

// The resolution comes first: the flush and the write only follow an answer
// that one MAC gave alone.
TEST_F(ResolutionTest, ProtectResolvesThenFlushesAndPinsTheGateway) {
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    EXPECT_THAT(debug, ElementsAre("Protect your computer!\n"));

    const NetworkRecord& record = guard.Record();
    EXPECT_EQ(record.m_strGatewayMAC, "02-00-5e-00-02-01");
    EXPECT_EQ(record.m_GatewayRow.dwPhysAddrLen, 6u);
    EXPECT_EQ(record.m_GatewayRow.bPhysAddr[6], 0);
    EXPECT_EQ(record.m_GatewayRow.bPhysAddr[7], 0);
    // The flush took the other host's entry; the list shows the pinned gateway.
    EXPECT_THAT(Column(0), ElementsAre(" 默认网关 "));
    EXPECT_THAT(Column(3), ElementsAre(" 静态保护 "));
    EXPECT_EQ(guard.GatewayEntryType(), MIB_IPNET_TYPE_STATIC);
}

// A pin found at start (the program before an update left it) is written
// over in place, never deleted first; an administrator's static entry for
// another host stays.
TEST_F(ResolutionTest, ProtectKeepsPermanentEntriesAndRewritesAFoundPinInPlace) {
    net.table.back() = FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac);
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.9", kHostMac, MIB_IPNET_TYPE_STATIC));
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    ASSERT_NE(net.Find(2, "192.0.2.9"), nullptr);
    EXPECT_EQ(net.Find(2, "192.0.2.9")->dwType, MIB_IPNET_TYPE_STATIC);
    EXPECT_TRUE(IsOwnPin(*net.Find(2, "192.0.2.1")));
}

// An administrator's own pin of the gateway is their word: adopted as it
// is, whoever answers, defended as it is, and left in place at the end,
// while every pin of ours goes, on whatever interface it is.
TEST_F(ResolutionTest, AnAdministratorsPinIsAdoptedDefendedAndLeftInPlace) {
    net.table.back() = FakeIpHelper::Row(2, "192.0.2.1", kAttackerMac, MIB_IPNET_TYPE_STATIC);
    net.table.push_back(FakeIpHelper::OwnPin(7, "198.51.100.1", kHostMac));
    net.Answer("192.0.2.1", kGatewayMac);
    Start();
    const ProtectResult result = Protect();
    ASSERT_TRUE(IsBound(result));
    EXPECT_EQ(std::get<outcome::Bound>(result).source, PinSource::Administrator);
    EXPECT_TRUE(guard.PinIsAdministrators());
    EXPECT_THAT(net.calls, ::testing::IsEmpty()) << "nobody asked, nothing written";
    EXPECT_EQ(guard.PinnedMac(), MacText(kAttackerMac.data()).str());

    // Deleted by someone: written back as the administrator's, unmarked.
    std::erase_if(net.table,
                  [](const MIB_IPNETROW& row) { return row.dwAddr == InetAddr("192.0.2.1"); });
    ASSERT_TRUE(guard.Repin());
    ASSERT_NE(net.Find(2, "192.0.2.1"), nullptr);
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
    EXPECT_FALSE(IsOwnPin(*net.Find(2, "192.0.2.1")));

    ASSERT_TRUE(guard.LeaveOwnPins());
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
    EXPECT_EQ(net.Find(7, "198.51.100.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_EQ(net.Find(2, "192.0.2.9"), nullptr);
}

// The reply came in on another interface than the default route's: the pin
// still goes where the route, the flush and the events look.
TEST_F(ResolutionTest, AReplyOnAnotherInterfacePinsOnTheRoutesInterface) {
    net.arpAnswers[InetAddr("192.0.2.1")].ifIndex = 5;
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    ASSERT_TRUE(guard.Gateway());
    EXPECT_EQ(guard.Gateway()->ifIndex, 2u);
}

TEST_F(ResolutionTest, BindsOnTheGatewaysInterfaceNotOnTheLastListedOne) {
    // A container bridge (interface 5) whose entries sort after the gateway's.
    net.AddAddress(5, "198.51.100.1");
    net.table.push_back(FakeIpHelper::Row(5, "198.51.100.2", kHostMac, 3));
    Start();
    ASSERT_EQ(guard.Record().m_dwIfIndex, 5u);

    ASSERT_TRUE(IsBound(Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    ASSERT_NE(net.Find(5, "198.51.100.2"), nullptr);  // the bridge's table is left alone

    ASSERT_TRUE(guard.ClearArp());
    EXPECT_THAT(net.calls, ::testing::Contains("flush 2"));
    EXPECT_EQ(net.calls.back(), "delete 2 192.0.2.1");
}

TEST_F(ResolutionTest, FailedResolutionLeavesTheBindingAlone) {
    struct Case {
        const char* name;
        std::function<void(FakeIpHelper&)> setUp;
        std::vector<std::string> calls;
        std::optional<ErrorKind> error;
        const char* outcome;
    };
    const Case cases[] = {
        // Nothing is flushed: the table keeps what it had until an answer exists.
        {"gateway does not answer",
         [](FakeIpHelper& f) { f.arpAnswers.clear(); },
         {kHold, "arp 192.0.2.1", kLetGo},
         ErrorKind::NoAnswer,
         "no answer"},
        {"no CAP_NET_RAW",
         [](FakeIpHelper& f) { f.sendArpError = wardlyn::testing::PermissionError("socket"); },
         {kHold, "arp 192.0.2.1", kLetGo},
         ErrorKind::PermissionDenied,
         "no answer"},
        {"no gateway",
         [](FakeIpHelper& f) {
             f.adapters = {{2, "eth2", {"0.0.0.0"}}};
         },
         {},
         ErrorKind::NoRoute,
         "no gateway"},
    };
    for (const Case& c : cases) {
        FakeIpHelper fake = net;
        c.setUp(fake);
        std::vector<std::string> texts;
        const auto toTexts = [&texts](const char* text) { texts.emplace_back(text); };
        GatewayGuard other(fake, toTexts);
        ProtectionKeeper otherKeeper(other, toTexts);
        otherKeeper.SetEventSink([](const ProtectionEvent&) { return true; });
        other.FindGateway();
        (void)other.RefreshArpList();
        fake.calls.clear();

        otherKeeper.Protect();
        const ProtectResult& result = otherKeeper.LastResult();
        EXPECT_STREQ(OutcomeName(result), c.outcome) << c.name;
        EXPECT_EQ(fake.calls, c.calls) << c.name;
        ASSERT_NE(fake.Find(2, "192.0.2.1"), nullptr) << c.name;
        EXPECT_EQ(texts.back(), "保护网关失败, 无法获取正确的MAC地址!\n") << c.name;
        EXPECT_EQ(other.Record().m_strGatewayMAC, "") << c.name;
        const std::optional<Error> failure = FailureOf(result);
        EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.error) << c.name;
        // Never bound, so unprotect writes nothing.
        fake.calls.clear();
        EXPECT_FALSE(other.Unprotect()) << c.name;
        EXPECT_TRUE(fake.calls.empty()) << c.name;
    }
}

TEST_F(ResolutionTest, WriteIsRetriedOnceAtOnce) {
    Start();
    net.setFailuresLeft = 2;  // the hold, then the first write of the pin
    ASSERT_TRUE(IsBound(Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4",
                                       "set 2 192.0.2.1 4"));
}

TEST_F(ResolutionTest, SecondFailedWriteIsFinalAndSilent) {
    Start();
    const auto generation = guard.ListGeneration();
    // The hold of the learned entry while asking fails first, then both pins.
    net.setFailuresLeft = 3;
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    const ProtectResult result = Protect();
    const auto* failed = std::get_if<outcome::WriteFailed>(&result);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(guard.ListGeneration(), generation);
    EXPECT_EQ(failed->error.kind, ErrorKind::PermissionDenied);
    // The record keeps what the resolution brought.
    EXPECT_EQ(guard.Record().m_strGatewayMAC, "02-00-5e-00-02-01");
    EXPECT_EQ(guard.Record().m_GatewayRow.dwType, MIB_IPNET_TYPE_STATIC);
}

TEST_F(ResolutionTest, ProtectAgainResolvesAfresh) {
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    ASSERT_TRUE(guard.Unprotect());
    net.Answer("192.0.2.1", kHostMac);  // the gateway was replaced
    net.calls.clear();
    ASSERT_TRUE(IsBound(Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    EXPECT_EQ(guard.Record().m_strGatewayMAC, "02-00-5e-00-02-0a");
}

// --- a contested gateway ----------------------------------------------------

TEST_F(ResolutionTest, ContestedResolutionPinsNothingAndFlushesNothing) {
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    Start();
    const ProtectResult result = Protect();
    const auto* contested = std::get_if<outcome::Contested>(&result);
    ASSERT_NE(contested, nullptr);
    EXPECT_THAT(contested->contenders, ElementsAre(kAttackerMac, kGatewayMac));
    EXPECT_FALSE(contested->pinKept);
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", kLetGo));
    EXPECT_THAT(debug, ::testing::Not(::testing::Contains("Protect your computer!\n")));
    EXPECT_EQ(guard.Record().m_strGatewayMAC, "");
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_FALSE(guard.HasPinnedRow());
}

// 保护网关 or a restart in the middle of an attack: the good pin stays.
TEST_F(ResolutionTest, ContestedReprotectKeepsTheGoodPin) {
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    net.calls.clear();
    debug.clear();

    const ProtectResult result = Protect();
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(result));
    EXPECT_TRUE(std::get<outcome::Contested>(result).pinKept);
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1"));
    EXPECT_TRUE(debug.empty());
    EXPECT_TRUE(guard.GatewayPinned());
    EXPECT_EQ(guard.PinnedMac(), "02-00-5e-00-02-01");

    // A kept pin that went missing meanwhile is written back.
    net.table.clear();
    net.calls.clear();
    const ProtectResult again = Protect();
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(again));
    EXPECT_TRUE(std::get<outcome::Contested>(again).pinKept);
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1", "set 2 192.0.2.1 4"));
    EXPECT_TRUE(guard.GatewayPinned());
}

// The pin went and the kernel learned the gateway's MAC again before 保护网关
// found the gateway contested: the kept pin stays in the table, and is not
// undone by letting go of the entry held while asking.
TEST_F(ResolutionTest, AKeptPinOutlivesTheEntryHeldWhileAsking) {
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    std::erase_if(net.table,
                  [](const MIB_IPNETROW& row) { return row.dwAddr == InetAddr("192.0.2.1"); });
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_DYNAMIC));
    (void)guard.RefreshArpList();  // the tick's read before the click
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});

    const ProtectResult result = Protect();
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(result));
    EXPECT_TRUE(std::get<outcome::Contested>(result).pinKept);
    const MIB_IPNETROW* entry = net.Find(2, "192.0.2.1");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dwType, MIB_IPNET_TYPE_STATIC);
    EXPECT_TRUE(IsOwnPin(*entry));
    EXPECT_EQ(MacText(entry->bPhysAddr).str(), "02-00-5e-00-02-01");
}

TEST_F(ResolutionTest, ContestByStrangersKeepsNoPin) {
    constexpr MacAddress kOther{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    net.Answer("192.0.2.1", kAttackerMac, {kOther});
    net.calls.clear();
    const ProtectResult result = Protect();
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(result));
    EXPECT_FALSE(std::get<outcome::Contested>(result).pinKept);
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1"));
}

TEST_F(ResolutionTest, ANewMacAnsweringAloneIsPinnedAndNamed) {
    Start();
    ASSERT_TRUE(IsBound(Protect()));
    net.Answer("192.0.2.1", kHostMac);  // a new router
    debug.clear();
    ASSERT_TRUE(IsBound(Protect()));
    EXPECT_EQ(guard.PinnedMac(), "02-00-5e-00-02-0a");
    EXPECT_THAT(debug, ElementsAre("Protect your computer!\n",
                                   HasSubstr("02-00-5e-00-02-0a (was 02-00-5e-00-02-01)")));
}

}  // namespace
}  // namespace wardlyn

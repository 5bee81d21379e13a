#include "arp/gateway_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <string>
#include <vector>

#include "arp/address_text.h"
#include "tests/fakes/fake_ip_helper.h"
#include "tests/fixtures/case_names.h"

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
class GuardTest : public ::testing::Test {
protected:
    GuardTest() {
        net.SetUpPcWithGateway();
        net.table.push_back(FakeIpHelper::Row(2, "192.0.2.20", kHostMac, 3));
        net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, 3));
    }

    // Finds the gateway and lists the table, as every start does.
    void Start() {
        guard.FindGateway();
        (void)guard.RefreshArpList();
        net.calls.clear();
        debug.clear();
    }

    std::vector<std::string> Column(int column) const {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < guard.RowCount(); ++i) {
            const ArpListRow row = guard.Row(i);
            switch (column) {
                case 0:
                    values.emplace_back(row.HostType());
                    break;
                case 1:
                    values.emplace_back(row.Ip().view());
                    break;
                case 2:
                    values.emplace_back(row.Mac().view());
                    break;
                default:
                    values.emplace_back(row.BindType());
                    break;
            }
        }
        return values;
    }

    FakeIpHelper net;
    std::vector<std::string> debug;
    GatewayGuard guard{net, [this](const char* text) { debug.emplace_back(text); }};
};

// --- finding the gateway ---------------------------------------------------

struct FindCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> adapters;
    Result<MIB_IPFORWARDROW> route;  // the kernel's route to the outside
    const char* gateway;
    std::optional<std::uint32_t> ifIndex;
    bool complaint;  // a debug line says why there is no gateway
};

Result<MIB_IPFORWARDROW> Via(const char* gateway, std::uint32_t ifIndex) {
    return MIB_IPFORWARDROW{InetAddr("8.8.8.8"), InetAddr(gateway), ifIndex};
}

Result<MIB_IPFORWARDROW> Failing(Error error) {
    return std::unexpected(error);
}

class FindGatewayTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindGatewayTest, TakesTheGatewayTheKernelRoutesThrough) {
    const FindCase& c = GetParam();
    FakeIpHelper net;
    for (const auto& [index, gateways] : c.adapters) net.AddAdapter(index, gateways);
    if (c.route) {
        net.bestRoute = *c.route;
    } else {
        net.adaptersError = c.route.error();
    }
    std::vector<std::string> texts;
    GatewayGuard guard(net, [&texts](const char* text) { texts.emplace_back(text); });
    guard.FindGateway();
    EXPECT_EQ(guard.Record().m_strGatewayIP, c.gateway);
    EXPECT_EQ(guard.GatewayIfIndex(), c.ifIndex);
    EXPECT_EQ(!texts.empty(), c.complaint);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, FindGatewayTest,
    ::testing::Values(
        FindCase{"OneUplink", {{2, {"192.0.2.1"}}}, Via("192.0.2.1", 2), "192.0.2.1", 2, false},
        // A second uplink with a lower metric carries the traffic, although
        // the first adapter has a gateway too.
        FindCase{"LowerMetricOnTheSecondUplink",
                 {{2, {"192.0.2.1"}}, {3, {"198.51.100.1"}}},
                 Via("198.51.100.1", 3),
                 "198.51.100.1",
                 3,
                 false},
        // A nexthop object's gateway, which no adapter lists.
        FindCase{"NexthopObject", {{2, {"0.0.0.0"}}}, Via("192.0.2.1", 2), "192.0.2.1", 2, false},
        FindCase{"OnLinkDefaultRoute",
                 {{2, {"0.0.0.0"}}},
                 Via("0.0.0.0", 2),
                 "0.0.0.0",
                 std::nullopt,
                 false},
        // A full-tunnel VPN: the outside through a tunnel device without a
        // next hop, of lower metric; the LAN's gateway carries the tunnel.
        FindCase{"BehindAFullTunnel",
                 {{2, {"192.0.2.1"}}, {9, {"0.0.0.0"}}},
                 Via("0.0.0.0", 9),
                 "192.0.2.1",
                 2,
                 false},
        FindCase{"NoRoute",
                 {{2, {"0.0.0.0"}}},
                 Failing(Error::FromErrno(ENETUNREACH, "RTM_GETROUTE")),
                 "0.0.0.0",
                 std::nullopt,
                 false},
        FindCase{"UnreadableRoutes",
                 {{2, {"192.0.2.1"}}},
                 Failing(wardlyn::testing::PermissionError("RTM_GETROUTE")),
                 "0.0.0.0",
                 std::nullopt,
                 true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- the list ----------------------------------------------------------------

TEST_F(GuardTest, ListsRowsInAddressOrderAndMarksTheGateway) {
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.3", kAttackerMac, 4));
    Start();
    EXPECT_THAT(Column(0), ElementsAre(" 默认网关 ", " 内网主机 ", " 内网主机 "));
    EXPECT_THAT(Column(1), ElementsAre("192.0.2.1", "192.0.2.3", "192.0.2.20"));
    EXPECT_THAT(Column(2),
                ElementsAre("02-00-5e-00-02-01", "02-ba-d0-ba-d0-66", "02-00-5e-00-02-0a"));
    EXPECT_THAT(Column(3), ElementsAre(" 动态学习 ", " 静态保护 ", " 动态学习 "));
}

// The loopback's 0.0.0.0 entry and a multicast entry are no LAN hosts.
TEST_F(GuardTest, EntriesKeptWithoutArpAreNotListed) {
    net.AddAddress(1, "127.0.0.1");
    MIB_IPNETROW loopback = FakeIpHelper::Row(1, "0.0.0.0", {}, 4);
    MIB_IPNETROW multicast = FakeIpHelper::Row(2, "224.0.0.251", {1, 0, 0x5e, 0, 0, 0xfb}, 4);
    loopback.bNoArp = multicast.bNoArp = true;
    net.table.push_back(loopback);
    net.table.push_back(multicast);
    Start();
    EXPECT_THAT(Column(1), ElementsAre("192.0.2.1", "192.0.2.20"));
}

TEST_F(GuardTest, NothingIsMarkedWithoutAGateway) {
    // The kernel keeps a 0.0.0.0 entry on the loopback interface; "0.0.0.0"
    // as the gateway text must not mark it.
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    net.AddAddress(1, "127.0.0.1");
    net.table.push_back(FakeIpHelper::Row(1, "0.0.0.0", {}, 4));
    Start();
    EXPECT_EQ(guard.Record().m_strGatewayIP, "0.0.0.0");
    EXPECT_THAT(Column(0), ElementsAre(" 内网主机 ", " 内网主机 ", " 内网主机 "));
}

TEST_F(GuardTest, WalkEndsOnTheInterfaceOfTheLastRow) {
    net.AddAddress(7, "198.51.100.5");
    net.table.push_back(FakeIpHelper::Row(7, "198.51.100.9", kHostMac, 3));
    ASSERT_EQ(guard.RefreshArpList(), true);
    EXPECT_EQ(guard.RowCount(), 3u);
    EXPECT_EQ(guard.Record().m_dwIfIndex, 7u);
}

TEST_F(GuardTest, InterfaceWithoutAddressEndsTheListThere) {
    // Sorted: 192.0.2.1 (if 2), 192.0.2.20 (if 2), 192.0.2.30 (if 9, no address), 192.0.2.40 (if
    // 2).
    net.table.push_back(FakeIpHelper::Row(9, "192.0.2.30", kHostMac, 3));
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.40", kHostMac, 3));
    ASSERT_EQ(guard.RefreshArpList(), true);
    EXPECT_THAT(Column(1), ElementsAre("192.0.2.1", "192.0.2.20"));
    EXPECT_EQ(guard.Record().m_dwIfIndex, 9u);
}

TEST_F(GuardTest, ListKeepsWhatItShowsWhenTheTablesCannotBeUsed) {
    ASSERT_EQ(guard.RefreshArpList(), true);
    const auto generation = guard.ListGeneration();
    const auto rows = Column(1);

    struct Case {
        const char* name;
        std::function<void(FakeIpHelper&)> breakIt;
        std::vector<std::string> debug;
    };
    const Case cases[] = {
        {"no ARP table",
         [](FakeIpHelper& f) {
             f.loadNetError = wardlyn::testing::PermissionError("RTM_GETNEIGH");
         },
         {"获取ARP表失败!\n"}},
        {"no address table",
         [](FakeIpHelper& f) {
             f.loadAddrError = wardlyn::testing::PermissionError("RTM_GETADDR");
         },
         {}},
        {"first interface has no address", [](FakeIpHelper& f) { f.addresses.clear(); }, {}},
    };
    for (const Case& c : cases) {
        FakeIpHelper broken = net;
        c.breakIt(broken);
        debug.clear();
        GatewayGuard other(broken, [this](const char* text) { debug.emplace_back(text); });
        EXPECT_NE(other.RefreshArpList(), true) << c.name;
        EXPECT_TRUE(other.RowCount() == 0) << c.name;
        EXPECT_EQ(debug, c.debug) << c.name;
    }
    // The same on the guard that already shows rows: they stay.
    net.addresses.clear();
    EXPECT_NE(guard.RefreshArpList(), true);
    EXPECT_EQ(guard.ListGeneration(), generation);
    EXPECT_EQ(Column(1), rows);
    EXPECT_EQ(guard.Record().m_dwIfIndex, 2u);
}

TEST_F(GuardTest, EmptyTableEmptiesTheList) {
    ASSERT_EQ(guard.RefreshArpList(), true);
    net.table.clear();
    EXPECT_EQ(guard.RefreshArpList(), true);
    EXPECT_TRUE(guard.RowCount() == 0);
}

TEST_F(GuardTest, GetInterfaceIPTakesTheFirstMatchingRow) {
    IpAddrTable addresses{{InetAddr("192.0.2.10"), 2}, {InetAddr("192.0.2.11"), 2}};
    EXPECT_EQ(GatewayGuard::GetInterfaceIP(&addresses, 2), "192.0.2.10");
    EXPECT_EQ(GatewayGuard::GetInterfaceIP(&addresses, 3), "");
    EXPECT_EQ(GatewayGuard::GetInterfaceIP(nullptr, 2), "");
}

// --- binding ----------------------------------------------------------------

// The resolution comes first: the flush and the write only follow an answer
// that one MAC gave alone.
TEST_F(GuardTest, ProtectResolvesThenFlushesAndPinsTheGateway) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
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
TEST_F(GuardTest, ProtectKeepsPermanentEntriesAndRewritesAFoundPinInPlace) {
    net.table.back() = FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac);
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.9", kHostMac, MIB_IPNET_TYPE_STATIC));
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    ASSERT_NE(net.Find(2, "192.0.2.9"), nullptr);
    EXPECT_EQ(net.Find(2, "192.0.2.9")->dwType, MIB_IPNET_TYPE_STATIC);
    EXPECT_TRUE(IsOwnPin(*net.Find(2, "192.0.2.1")));
}

// An administrator's own pin of the gateway is their word: adopted as it
// is, whoever answers, defended as it is, and left in place at the end,
// while every pin of ours goes, on whatever interface it is.
TEST_F(GuardTest, AnAdministratorsPinIsAdoptedDefendedAndLeftInPlace) {
    net.table.back() = FakeIpHelper::Row(2, "192.0.2.1", kAttackerMac, MIB_IPNET_TYPE_STATIC);
    net.table.push_back(FakeIpHelper::OwnPin(7, "198.51.100.1", kHostMac));
    net.Answer("192.0.2.1", kGatewayMac);
    Start();
    const ProtectResult result = guard.Protect();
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

TEST(GatewayIdentityTest, TheRouteNamesTheGatewayOnlyWithANextHop) {
    const auto gateway = GatewayOfRoute({InetAddr("8.8.8.8"), InetAddr("192.0.2.1"), 2});
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->address, InetAddr("192.0.2.1"));
    EXPECT_EQ(gateway->ifIndex, 2u);
    EXPECT_FALSE(GatewayOfRoute({InetAddr("8.8.8.8"), 0, 2})) << "on the link itself";
    EXPECT_FALSE(GatewayOfRoute({InetAddr("8.8.8.8"), INADDR_NONE, 2}));
}

TEST(GatewayIdentityTest, TheDefaultRoutesInterfaceHoldsThePin) {
    const GatewayIdentity gateway{InetAddr("192.0.2.1"), 2};
    EXPECT_EQ(PinInterface(gateway, ArpReply{2, kGatewayMac, {}}), 2u);
    EXPECT_EQ(PinInterface(gateway, ArpReply{5, kGatewayMac, {}}), 2u);
}

// The reply came in on another interface than the default route's: the pin
// still goes where the route, the flush and the events look.
TEST_F(GuardTest, AReplyOnAnotherInterfacePinsOnTheRoutesInterface) {
    net.arpAnswers[InetAddr("192.0.2.1")].ifIndex = 5;
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    ASSERT_TRUE(guard.Gateway());
    EXPECT_EQ(guard.Gateway()->ifIndex, 2u);
}

TEST_F(GuardTest, BindsOnTheGatewaysInterfaceNotOnTheLastListedOne) {
    // A container bridge (interface 5) whose entries sort after the gateway's.
    net.AddAddress(5, "198.51.100.1");
    net.table.push_back(FakeIpHelper::Row(5, "198.51.100.2", kHostMac, 3));
    Start();
    ASSERT_EQ(guard.Record().m_dwIfIndex, 5u);

    ASSERT_TRUE(IsBound(guard.Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    ASSERT_NE(net.Find(5, "198.51.100.2"), nullptr);  // the bridge's table is left alone

    ASSERT_TRUE(guard.ClearArp());
    EXPECT_THAT(net.calls, ::testing::Contains("flush 2"));
    EXPECT_EQ(net.calls.back(), "delete 2 192.0.2.1");
}

TEST_F(GuardTest, FailedResolutionLeavesTheBindingAlone) {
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
        GatewayGuard other(fake, [&texts](const char* text) { texts.emplace_back(text); });
        other.FindGateway();
        (void)other.RefreshArpList();
        fake.calls.clear();

        const ProtectResult result = other.Protect();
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

TEST_F(GuardTest, WriteIsRetriedOnceAtOnce) {
    Start();
    net.setFailuresLeft = 2;  // the hold, then the first write of the pin
    ASSERT_TRUE(IsBound(guard.Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4",
                                       "set 2 192.0.2.1 4"));
}

TEST_F(GuardTest, SecondFailedWriteIsFinalAndSilent) {
    Start();
    const auto generation = guard.ListGeneration();
    // The hold of the learned entry while asking fails first, then both pins.
    net.setFailuresLeft = 3;
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    const ProtectResult result = guard.Protect();
    const auto* failed = std::get_if<outcome::WriteFailed>(&result);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(guard.ListGeneration(), generation);
    EXPECT_EQ(failed->error.kind, ErrorKind::PermissionDenied);
    // The record keeps what the resolution brought.
    EXPECT_EQ(guard.Record().m_strGatewayMAC, "02-00-5e-00-02-01");
    EXPECT_EQ(guard.Record().m_GatewayRow.dwType, MIB_IPNET_TYPE_STATIC);
}

TEST_F(GuardTest, UnprotectTurnsThePinnedEntryDynamicWithTheSameMac) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    net.calls.clear();
    debug.clear();

    ASSERT_TRUE(guard.Unprotect());
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 3"));
    EXPECT_THAT(debug, ElementsAre("Unprotect your computer!\n"));
    EXPECT_THAT(Column(2), ElementsAre("02-00-5e-00-02-01"));
    EXPECT_THAT(Column(3), ElementsAre(" 动态学习 "));
}

TEST_F(GuardTest, FailedUnprotectChangesNothing) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    debug.clear();
    const auto generation = guard.ListGeneration();
    net.setFailuresLeft = 2;
    EXPECT_FALSE(guard.Unprotect());
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(guard.ListGeneration(), generation);
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
}

TEST_F(GuardTest, ProtectAgainResolvesAfresh) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    ASSERT_TRUE(guard.Unprotect());
    net.Answer("192.0.2.1", kHostMac);  // the gateway was replaced
    net.calls.clear();
    ASSERT_TRUE(IsBound(guard.Protect()));
    EXPECT_THAT(net.calls, ElementsAre(kHold, "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    EXPECT_EQ(guard.Record().m_strGatewayMAC, "02-00-5e-00-02-0a");
}

TEST_F(GuardTest, ClearWhileBoundKeepsTheRowForTheUnbindOnExit) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    debug.clear();
    net.calls.clear();

    ASSERT_TRUE(guard.ClearArp());
    // The flush leaves permanent entries alone: our pin is deleted by name.
    EXPECT_THAT(net.calls, ElementsAre("flush 2", "delete 2 192.0.2.1"));
    EXPECT_TRUE(guard.RowCount() == 0);
    EXPECT_THAT(debug, ElementsAre("Clear your ARP table!\n"));
    EXPECT_EQ(net.Find(2, "192.0.2.1"), nullptr);

    ASSERT_TRUE(guard.Unprotect());
    ASSERT_NE(net.Find(2, "192.0.2.1"), nullptr);
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
}

TEST_F(GuardTest, FailedClearChangesNothing) {
    Start();
    const auto generation = guard.ListGeneration();
    net.flushError = wardlyn::testing::PermissionError("RTM_DELNEIGH");
    EXPECT_FALSE(guard.ClearArp());
    EXPECT_EQ(guard.ListGeneration(), generation);
    EXPECT_FALSE(guard.RowCount() == 0);
    EXPECT_TRUE(debug.empty());
}

TEST_F(GuardTest, ClearWithoutGatewayFlushesTheLastListedInterface) {
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    Start();
    ASSERT_TRUE(guard.ClearArp());
    EXPECT_THAT(net.calls, ElementsAre("flush 2"));
}

TEST_F(GuardTest, ClearWithNoInterfaceKnownFlushesNothing) {
    net.adapters.clear();
    net.table.clear();
    Start();
    EXPECT_FALSE(guard.ClearArp());
    EXPECT_TRUE(net.calls.empty());
}

TEST_F(GuardTest, UnbindUsesTheInterfaceOfTheLastBinding) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    net.AddAddress(5, "198.51.100.1");
    net.table.push_back(FakeIpHelper::Row(5, "198.51.100.2", kHostMac, 3));
    (void)guard.RefreshArpList();
    ASSERT_EQ(guard.Record().m_dwIfIndex, 5u);
    net.calls.clear();
    ASSERT_TRUE(guard.Unprotect());
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 3"));
}

// --- a contested gateway ----------------------------------------------------

TEST_F(GuardTest, ContestedResolutionPinsNothingAndFlushesNothing) {
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    Start();
    const ProtectResult result = guard.Protect();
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
TEST_F(GuardTest, ContestedReprotectKeepsTheGoodPin) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    net.calls.clear();
    debug.clear();

    const ProtectResult result = guard.Protect();
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(result));
    EXPECT_TRUE(std::get<outcome::Contested>(result).pinKept);
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1"));
    EXPECT_TRUE(debug.empty());
    EXPECT_TRUE(guard.GatewayPinned());
    EXPECT_EQ(guard.PinnedMac(), "02-00-5e-00-02-01");

    // A kept pin that went missing meanwhile is written back.
    net.table.clear();
    net.calls.clear();
    const ProtectResult again = guard.Protect();
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(again));
    EXPECT_TRUE(std::get<outcome::Contested>(again).pinKept);
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1", "set 2 192.0.2.1 4"));
    EXPECT_TRUE(guard.GatewayPinned());
}

TEST_F(GuardTest, ContestByStrangersKeepsNoPin) {
    constexpr MacAddress kOther{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    net.Answer("192.0.2.1", kAttackerMac, {kOther});
    net.calls.clear();
    const ProtectResult result = guard.Protect();
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(result));
    EXPECT_FALSE(std::get<outcome::Contested>(result).pinKept);
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1"));
}

TEST_F(GuardTest, ANewMacAnsweringAloneIsPinnedAndNamed) {
    Start();
    ASSERT_TRUE(IsBound(guard.Protect()));
    net.Answer("192.0.2.1", kHostMac);  // a new router
    debug.clear();
    ASSERT_TRUE(IsBound(guard.Protect()));
    EXPECT_EQ(guard.PinnedMac(), "02-00-5e-00-02-0a");
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_THAT(debug[0], HasSubstr("02-00-5e-00-02-0a (was 02-00-5e-00-02-01)"));
}

TEST_F(GuardTest, GatewayEntryTypeFollowsTheTable) {
    Start();
    EXPECT_EQ(guard.GatewayEntryType(), MIB_IPNET_TYPE_DYNAMIC);
    ASSERT_TRUE(IsBound(guard.Protect()));
    EXPECT_EQ(guard.GatewayEntryType(), MIB_IPNET_TYPE_STATIC);
    net.table.clear();  // someone flushed the table
    (void)guard.RefreshArpList();
    EXPECT_EQ(guard.GatewayEntryType(), 0u);
}

}  // namespace
}  // namespace wardlyn

/*
 * Runs GatewayGuard against FakeIpHelper, whose adapters, routes, addresses and ARP table are
 * plain data that a test edits before calling the guard. Control goes from FindGateway, which
 * settles the gateway's address and interface, to RefreshArpList, which turns the table into rows,
 * and then to PinGateway, Unprotect or ClearArp, which change the table through the fake. Results
 * are read back in three places: the guard's rows and record, the fake's call log, and the debug
 * texts caught by a callback. Tests that pin call Start first, so the gateway is known and the
 * logs hold nothing from the setup.
 */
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
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;

// Differs from the gateway's MAC in the last byte alone, 0a against 01, so a row shown with the
// wrong neighbour's MAC still fails the comparison.
constexpr MacAddress kHostMac{0x02, 0x00, 0x5E, 0x00, 0x02, 0x0A};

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
        // Drops what the start itself logged, so later expectations on calls and debug texts can
        // be exact lists.
        net.calls.clear();
        debug.clear();
    }

    // Reads one column of the list from top to bottom: 0 is the host type, 1 the IP, 2 the MAC,
    // and any other number the bind type. The values are stored as strings of their own because
    // row ends with each pass of the loop.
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

    // The guard is built from net and its callback writes to debug, so both must be declared
    // before it; members are constructed in this order and destroyed in reverse.
    FakeIpHelper net;
    std::vector<std::string> debug;
    GatewayGuard guard{net, [this](const char* text) { debug.emplace_back(text); }};
};

// --- finding the gateway ---------------------------------------------------

struct FindCase {
    // Becomes the suffix of the test's name, so GoogleTest needs it to be unique in the suite and
    // made of letters, digits or underscores.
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
    // A case holds either a route or an error. The error is injected through adaptersError, so in
    // the failing cases bestRoute keeps the fake's own default.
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
    // Compares only whether something was reported, not the wording.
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
    // Here bNoArp is not set on the loopback row, so it is listed and its address equals the
    // gateway text exactly. Three plain hosts are expected, with none marked.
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

// An unusable table differs from an empty one: the refresh does not return true, and rows,
// generation and interface index stay as they were. Only the failure to read the ARP table
// produces a debug text.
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
        // Each case breaks a fresh copy, so one failure does not carry over into the next and net
        // stays usable for the check after the loop.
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
    // An equal generation shows that the list was not rebuilt; comparing rows alone would miss a
    // rebuild with the same content.
    EXPECT_EQ(guard.ListGeneration(), generation);
    EXPECT_EQ(Column(1), rows);
    EXPECT_EQ(guard.Record().m_dwIfIndex, 2u);
}

// An empty table is a valid answer, so the refresh returns true and the old rows go.
TEST_F(GuardTest, EmptyTableEmptiesTheList) {
    ASSERT_EQ(guard.RefreshArpList(), true);
    net.table.clear();
    EXPECT_EQ(guard.RefreshArpList(), true);
    EXPECT_TRUE(guard.RowCount() == 0);
}

// Interface 2 has two addresses and the earlier one is returned. An interface that is not found
// and a null table both give an empty string.
TEST_F(GuardTest, GetInterfaceIPTakesTheFirstMatchingRow) {
    IpAddrTable addresses{{InetAddr("192.0.2.10"), 2}, {InetAddr("192.0.2.11"), 2}};
    EXPECT_EQ(GatewayGuard::GetInterfaceIP(&addresses, 2), "192.0.2.10");
    EXPECT_EQ(GatewayGuard::GetInterfaceIP(&addresses, 3), "");
    EXPECT_EQ(GatewayGuard::GetInterfaceIP(nullptr, 2), "");
}

// --- writing and lifting the pin ------------------------------------------

TEST(GatewayIdentityTest, TheRouteNamesTheGatewayOnlyWithANextHop) {
    const auto gateway = GatewayOfRoute({InetAddr("8.8.8.8"), InetAddr("192.0.2.1"), 2});
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->address, InetAddr("192.0.2.1"));
    EXPECT_EQ(gateway->ifIndex, 2u);
    EXPECT_FALSE(GatewayOfRoute({InetAddr("8.8.8.8"), 0, 2})) << "on the link itself";
    EXPECT_FALSE(GatewayOfRoute({InetAddr("8.8.8.8"), INADDR_NONE, 2}));
}

TEST_F(GuardTest, UnprotectTurnsThePinnedEntryDynamicWithTheSameMac) {
    Start();
    ASSERT_TRUE(guard.PinGateway(kGatewayMac));
    net.calls.clear();
    debug.clear();

    ASSERT_TRUE(guard.Unprotect());
    // The logged call reads as interface, address, type: the entry is set to type 3, dynamic, in a
    // single step, with no delete before it.
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 3"));
    EXPECT_THAT(debug, ElementsAre("Unprotect your computer!\n"));
    EXPECT_THAT(Column(2), ElementsAre("02-00-5e-00-02-01"));
    EXPECT_THAT(Column(3), ElementsAre(" 动态学习 "));
}

// The state changes only after the table does: when the set fails, the entry stays static, the
// list keeps its generation and no success text appears.
TEST_F(GuardTest, FailedUnprotectChangesNothing) {
    Start();
    ASSERT_TRUE(guard.PinGateway(kGatewayMac));
    debug.clear();
    const auto generation = guard.ListGeneration();
    net.setFailuresLeft = 2;
    EXPECT_FALSE(guard.Unprotect());
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(guard.ListGeneration(), generation);
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
}

TEST_F(GuardTest, ClearWhileBoundKeepsTheRowForTheUnbindOnExit) {
    Start();
    ASSERT_TRUE(guard.PinGateway(kGatewayMac));
    debug.clear();
    net.calls.clear();

    // Clearing removes the entry and the rows, yet the binding is remembered. Unprotect below
    // therefore has to work from what the guard kept, and it creates the gateway's entry anew as
    // dynamic.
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

// With no gateway, the interface comes from the record the refresh left, 2 here. Nothing is
// pinned, so no delete follows the flush.
TEST_F(GuardTest, ClearWithoutGatewayFlushesTheLastListedInterface) {
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    Start();
    ASSERT_TRUE(guard.ClearArp());
    EXPECT_THAT(net.calls, ElementsAre("flush 2"));
}

// No adapter and no row leaves no interface to name, so ClearArp returns false before it calls the
// helper.
TEST_F(GuardTest, ClearWithNoInterfaceKnownFlushesNothing) {
    net.adapters.clear();
    net.table.clear();
    Start();
    EXPECT_FALSE(guard.ClearArp());
    EXPECT_TRUE(net.calls.empty());
}

TEST_F(GuardTest, UnbindUsesTheInterfaceOfTheLastBinding) {
    Start();
    ASSERT_TRUE(guard.PinGateway(kGatewayMac));
    net.AddAddress(5, "198.51.100.1");
    net.table.push_back(FakeIpHelper::Row(5, "198.51.100.2", kHostMac, 3));
    (void)guard.RefreshArpList();
    ASSERT_EQ(guard.Record().m_dwIfIndex, 5u);
    net.calls.clear();
    ASSERT_TRUE(guard.Unprotect());
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 3"));
}

// The type is static right after pinning, without a refresh in between. Once a refresh finds no
// gateway entry, the result is 0, which is neither the dynamic nor the static type.
TEST_F(GuardTest, GatewayEntryTypeFollowsTheTable) {
    Start();
    EXPECT_EQ(guard.GatewayEntryType(), MIB_IPNET_TYPE_DYNAMIC);
    ASSERT_TRUE(guard.PinGateway(kGatewayMac));
    EXPECT_EQ(guard.GatewayEntryType(), MIB_IPNET_TYPE_STATIC);
    net.table.clear();  // someone flushed the table
    (void)guard.RefreshArpList();
    EXPECT_EQ(guard.GatewayEntryType(), 0u);
}

}  // namespace
}  // namespace wardlyn

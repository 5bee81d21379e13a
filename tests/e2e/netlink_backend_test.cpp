// The netlink backend against the real kernel, run from inside the lab's PC
// namespace. Entries are made and checked with iproute2, which is the
// kernel's view independent of our code.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "arp/netlink/netlink_ip_helper.h"
#include "tests/fixtures/colon_mac.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

#include "tests/fixtures/case_names.h"

#include "arp/address_text.h"

namespace wardlyn {
namespace {

using lab::Host;
using ::testing::HasSubstr;
using ::testing::Not;

std::string MacText(const std::uint8_t* bytes, std::size_t length) {
    return wardlyn::testing::ColonMac(bytes, length);
}

std::string MacText(const MacAddress& mac) {
    return MacText(mac.data(), mac.size());
}

MacAddress ParseMac(const std::string& text) {
    return wardlyn::testing::ParseColonMac(text).value_or(MacAddress{});
}

const MIB_IPNETROW* FindRow(const IpNetTable& table, const std::string& ip, std::uint32_t ifIndex) {
    const auto found = std::find_if(table.begin(), table.end(), [&](const MIB_IPNETROW& row) {
        return row.dwAddr == InetAddr(ip) && row.dwIndex == ifIndex;
    });
    return found == table.end() ? nullptr : &*found;
}

bool IsSortedByAddressThenIndex(const IpNetTable& table) {
    return std::is_sorted(
        table.begin(), table.end(), [](const MIB_IPNETROW& a, const MIB_IPNETROW& b) {
            return std::tuple(ntohl(a.dwAddr), a.dwIndex) < std::tuple(ntohl(b.dwAddr), b.dwIndex);
        });
}

// A lab per test, with this thread inside the PC's namespace.
class NetlinkBackendTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab(Options()));
        m_inPc.emplace(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(m_inPc->ok()) << m_inPc->error();
        m_eth0 = m_lab->IfIndexOf(Host::Pc);
        ASSERT_NE(m_eth0, 0u);
    }

    virtual lab::LabOptions Options() const { return {}; }

    const lab::NetnsLab& Lab() const { return *m_lab; }

    // Runs `ip ARGS` in host's namespace; a failure fails the test.
    [[nodiscard]] bool IpIn(Host host, const std::string& arguments) const {
        const auto result = lab::RunShell("ip -n " + m_lab->Ns(host) + " " + arguments + " 2>&1");
        if (!result.Succeeded()) {
            ADD_FAILURE() << "ip " << arguments << ": " << result.output;
        }
        return result.Succeeded();
    }

    // A veth pair inside the PC; returns the index of `name`.
    std::uint32_t AddSecondLink(const std::string& name) const {
        if (!IpIn(Host::Pc, "link add name " + name + " type veth peer name " + name + "p") ||
            !IpIn(Host::Pc, "link set dev " + name + " up") ||
            !IpIn(Host::Pc, "link set dev " + name + "p up")) {
            return 0;
        }
        return m_lab->IfIndexOf(Host::Pc, name);
    }

    MIB_IPNETROW GatewayRow(std::uint32_t type) const {
        MIB_IPNETROW row;
        row.dwIndex = m_eth0;
        row.dwAddr = InetAddr(lab::kGatewayIp);
        row.dwType = type;
        row.dwPhysAddrLen = 6;
        const MacAddress mac = ParseMac(m_lab->MacOf(Host::Gateway));
        std::copy(mac.begin(), mac.end(), row.bPhysAddr);
        return row;
    }

    NetlinkIpHelper m_helper;
    std::uint32_t m_eth0 = 0;

private:
    // Goes before the base's lab, so the thread leaves the namespace before it is removed.
    std::optional<lab::ScopedNetns> m_inPc;
};

// ---- LoadIpNetTable ------------------------------------------------------

struct NeighbourCase {
    const char* ip;
    const char* nud;
    std::uint32_t type;
    bool keepsMac;
};

// extern_learn keeps the kernel's timers and garbage collector off the
// entries whose state would otherwise move on while the test looks.
constexpr NeighbourCase kNeighbourCases[] = {
    {"192.0.2.21", "permanent", MIB_IPNET_TYPE_STATIC, true},
    {"192.0.2.22", "noarp", MIB_IPNET_TYPE_STATIC, true},
    {"192.0.2.23", "reachable", MIB_IPNET_TYPE_DYNAMIC, true},
    {"192.0.2.24", "stale", MIB_IPNET_TYPE_DYNAMIC, true},
    {"192.0.2.25", "failed extern_learn", MIB_IPNET_TYPE_INVALID, false},
    {"192.0.2.26", "incomplete extern_learn", MIB_IPNET_TYPE_INVALID, false},
    {"192.0.2.27", "none extern_learn", MIB_IPNET_TYPE_OTHER, false},
};

std::string CaseMac(std::size_t i) {
    return "02:00:00:00:00:" + std::to_string(10 + i);
}

TEST_F(NetlinkBackendTest, LoadIpNetTableReportsEachStateWithMacAndInterface) {
    for (std::size_t i = 0; i < std::size(kNeighbourCases); ++i) {
        const auto& entry = kNeighbourCases[i];
        ASSERT_TRUE(IpIn(Host::Pc, std::string("neigh add ") + entry.ip + " lladdr " + CaseMac(i) +
                                       " dev eth0 nud " + entry.nud));
    }
    const auto table = m_helper.LoadIpNetTable(true);
    ASSERT_TRUE(table) << table.error().Describe();

    for (std::size_t i = 0; i < std::size(kNeighbourCases); ++i) {
        const auto& entry = kNeighbourCases[i];
        SCOPED_TRACE(entry.nud);
        const MIB_IPNETROW* row = FindRow(*table, entry.ip, m_eth0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->dwType, entry.type);
        if (entry.keepsMac) {
            ASSERT_EQ(row->dwPhysAddrLen, 6u);
            EXPECT_EQ(MacText(row->bPhysAddr, row->dwPhysAddrLen), CaseMac(i));
        } else {
            EXPECT_EQ(row->dwPhysAddrLen, 0u);
        }
    }
}

TEST_F(NetlinkBackendTest, LoadIpNetTableOrdersByAddressThenInterface) {
    const std::uint32_t lan2 = AddSecondLink("lan2");
    ASSERT_NE(lan2, 0u);
    const std::vector<std::pair<std::string, std::string>> added{{"192.0.2.200", "eth0"},
                                                                 {"192.0.2.30", "lan2"},
                                                                 {"192.0.2.3", "eth0"},
                                                                 {"192.0.2.30", "eth0"},
                                                                 {"192.0.2.100", "eth0"}};
    for (const auto& [ip, dev] : added) {
        ASSERT_TRUE(IpIn(Host::Pc, "neigh add " + ip + " lladdr 02:00:00:00:00:01 dev " + dev +
                                       " nud permanent"));
    }

    const auto sorted = m_helper.LoadIpNetTable(true);
    ASSERT_TRUE(sorted) << sorted.error().Describe();
    EXPECT_TRUE(IsSortedByAddressThenIndex(*sorted));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (const auto& row : *sorted) {
        order.emplace_back(row.dwAddr, row.dwIndex);
    }
    const auto [eth0, second] = std::minmax(m_eth0, lan2);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {InetAddr("192.0.2.3"), m_eth0},
        {InetAddr("192.0.2.30"), eth0},
        {InetAddr("192.0.2.30"), second},
        {InetAddr("192.0.2.100"), m_eth0},
        {InetAddr("192.0.2.200"), m_eth0}};
    EXPECT_EQ(order, expected);

    const auto unsorted = m_helper.LoadIpNetTable(false);
    ASSERT_TRUE(unsorted);
    EXPECT_EQ(unsorted->size(), sorted->size());
}

// Enough entries that the dump spans many receive buffers and a flush many
// batches of deletes.
TEST_F(NetlinkBackendTest, LargeTableIsReadWholeAndFlushedByInterface) {
    constexpr int kLinks = 10;
    constexpr int kPerLink = 250;
    const std::string batchPath = "/tmp/" + Lab().Ns(Host::Pc) + ".batch";
    {
        std::ofstream batch(batchPath);
        for (int link = 0; link < kLinks; ++link) {
            const std::string name = "big" + std::to_string(link);
            batch << "link add name " << name << " type veth peer name " << name << "p\n"
                  << "link set dev " << name << " up\n";
            for (int host = 1; host <= kPerLink; ++host) {
                // Learned entries, so that the flush has them to delete;
                // extern_learn keeps them out of the shared gc limits.
                batch << "neigh add 192.0.2." << host << " lladdr 02:00:00:00:" << std::hex << link
                      << ":" << host << std::dec << " dev " << name << " nud stale extern_learn\n";
            }
        }
    }
    const bool made = IpIn(Host::Pc, "-batch " + batchPath);
    std::remove(batchPath.c_str());
    ASSERT_TRUE(made);

    const auto table = m_helper.LoadIpNetTable(true);
    ASSERT_TRUE(table) << table.error().Describe();
    ASSERT_EQ(table->size(), static_cast<std::size_t>(kLinks * kPerLink));
    EXPECT_TRUE(IsSortedByAddressThenIndex(*table));
    std::set<std::pair<std::uint32_t, std::uint32_t>> distinct;
    for (const auto& row : *table) {
        distinct.emplace(row.dwAddr, row.dwIndex);
        EXPECT_EQ(row.dwType, MIB_IPNET_TYPE_DYNAMIC);
    }
    EXPECT_EQ(distinct.size(), table->size());

    const std::uint32_t flushed = Lab().IfIndexOf(Host::Pc, "big3");
    ASSERT_TRUE(m_helper.FlushIpNetTable(flushed));
    const auto left = m_helper.LoadIpNetTable(false);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), static_cast<std::size_t>((kLinks - 1) * kPerLink));
    EXPECT_EQ(std::count_if(left->begin(), left->end(),
                            [&](const MIB_IPNETROW& row) { return row.dwIndex == flushed; }),
              0);
}

// ---- LoadIpAddrTable -----------------------------------------------------

TEST_F(NetlinkBackendTest, LoadIpAddrTableListsEveryAddressInOrder) {
    const std::uint32_t lan2 = AddSecondLink("lan2");
    ASSERT_NE(lan2, 0u);
    ASSERT_TRUE(IpIn(Host::Pc, "addr add 192.0.2.130/25 dev lan2"));
    ASSERT_TRUE(IpIn(Host::Pc, "addr add 192.0.2.20/24 dev eth0"));
    const std::uint32_t lo = Lab().IfIndexOf(Host::Pc, "lo");

    const auto table = m_helper.LoadIpAddrTable(true);
    ASSERT_TRUE(table) << table.error().Describe();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    for (const auto& row : *table) {
        rows.emplace_back(row.dwAddr, row.dwIndex);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {InetAddr("127.0.0.1"), lo},
        {InetAddr("192.0.2.10"), m_eth0},
        {InetAddr("192.0.2.20"), m_eth0},
        {InetAddr("192.0.2.130"), lan2}};
    EXPECT_EQ(rows, expected);
}

// ---- GetAdaptersInfo -----------------------------------------------------

struct AdapterCase {
    std::string name;
    bool defaultRoute;
    std::vector<std::string> setup;  // ip arguments in the PC, after lan2 exists
    std::map<std::string, std::vector<std::string>> gateways;  // by adapter name
};

class GetAdaptersInfoTest : public NetlinkBackendTest,
                            public ::testing::WithParamInterface<AdapterCase> {
protected:
    lab::LabOptions Options() const override { return {.defaultRoute = GetParam().defaultRoute}; }
};

TEST_P(GetAdaptersInfoTest, NonLoopbackLinksInIndexOrderWithTheirDefaultGateways) {
    ASSERT_NE(AddSecondLink("lan2"), 0u);
    ASSERT_TRUE(IpIn(Host::Pc, "addr add 192.0.2.130/25 dev lan2"));
    for (const std::string& step : GetParam().setup) {
        ASSERT_TRUE(IpIn(Host::Pc, step));
    }

    const auto adapters = m_helper.GetAdaptersInfo();
    ASSERT_TRUE(adapters) << adapters.error().Describe();
    std::map<std::string, std::vector<std::string>> gateways;
    std::vector<std::uint32_t> indexes;
    for (const IP_ADAPTER_INFO& adapter : *adapters) {
        gateways[adapter.AdapterName] = adapter.GatewayList;
        indexes.push_back(adapter.Index);
        EXPECT_EQ(adapter.Index, Lab().IfIndexOf(Host::Pc, adapter.AdapterName));
    }
    EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
    EXPECT_EQ(gateways, GetParam().gateways);  // lo is not among them
}

const std::vector<std::string> kNone{"0.0.0.0"};

INSTANTIATE_TEST_SUITE_P(
    Routes, GetAdaptersInfoTest,
    ::testing::Values(
        AdapterCase{
            "NoDefaultRoute", false, {}, {{"eth0", kNone}, {"lan2", kNone}, {"lan2p", kNone}}},
        AdapterCase{"OneDefaultRoute",
                    true,
                    {},
                    {{"eth0", {"192.0.2.1"}}, {"lan2", kNone}, {"lan2p", kNone}}},
        AdapterCase{"LowerMetricFirst",
                    false,
                    {"route add default via 192.0.2.1 dev eth0 metric 200",
                     "route add default via 192.0.2.254 dev eth0 metric 100"},
                    {{"eth0", {"192.0.2.254", "192.0.2.1"}}, {"lan2", kNone}, {"lan2p", kNone}}},
        AdapterCase{"EachInterfaceItsOwn",
                    true,
                    {"route add default via 192.0.2.129 dev lan2 metric 50"},
                    {{"eth0", {"192.0.2.1"}}, {"lan2", {"192.0.2.129"}}, {"lan2p", kNone}}},
        AdapterCase{
            "Multipath",
            false,
            {"route add default nexthop via 192.0.2.1 dev eth0 nexthop via 192.0.2.129 dev lan2"},
            {{"eth0", {"192.0.2.1"}}, {"lan2", {"192.0.2.129"}}, {"lan2p", kNone}}},
        AdapterCase{"OtherTableIgnored",
                    false,
                    {"route add default via 192.0.2.1 dev eth0 table 100",
                     "route add default via 192.0.2.129 dev lan2 table 1000"},
                    {{"eth0", kNone}, {"lan2", kNone}, {"lan2p", kNone}}}),
    [](const auto& test) { return test.param.name; });

// ---- GetBestRoute --------------------------------------------------------

struct BestRouteCase {
    const char* name;
    // In the PC after lan2 is up: `ip` arguments, or a sysctl of its own.
    std::vector<std::string> setup;
    const char* gateway;  // the next hop to the outside, "" for none
    const char* interface;
};

class GetBestRouteTest : public NetlinkBackendTest,
                         public ::testing::WithParamInterface<BestRouteCase> {
protected:
    lab::LabOptions Options() const override { return {.defaultRoute = false}; }
};

// The gateway the kernel really routes through, as FindGateway takes it.
TEST_P(GetBestRouteTest, NamesTheGatewayTheKernelUses) {
    ASSERT_NE(AddSecondLink("lan2"), 0u);
    ASSERT_TRUE(IpIn(Host::Pc, "addr add 192.0.2.130/25 dev lan2"));
    for (const std::string& step : GetParam().setup) {
        if (step.starts_with("sysctl ")) {
            ASSERT_TRUE(
                lab::RunShell("ip netns exec " + Lab().Ns(Host::Pc) + " " + step).Succeeded());
        } else {
            ASSERT_TRUE(IpIn(Host::Pc, step));
        }
    }
    const auto route = m_helper.GetBestRoute(InetAddr("8.8.8.8"), 0);
    if (std::string(GetParam().gateway).empty()) {
        ASSERT_FALSE(route);
        EXPECT_EQ(route.error().kind, ErrorKind::NoRoute) << route.error().Describe();
        return;
    }
    ASSERT_TRUE(route) << route.error().Describe();
    EXPECT_EQ(Ipv4Text(route->dwForwardNextHop).str(), GetParam().gateway);
    EXPECT_EQ(route->dwForwardIfIndex, Lab().IfIndexOf(Host::Pc, GetParam().interface));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, GetBestRouteTest,
    ::testing::Values(BestRouteCase{"NoDefaultRoute", {}, "", "eth0"},
                      // The second uplink has the lower metric: it carries the traffic,
                      // although the first adapter has a default route too.
                      BestRouteCase{"SecondUplinkWithLowerMetric",
                                    {"route add default via 192.0.2.1 dev eth0 metric 200",
                                     "route add default via 192.0.2.129 dev lan2 metric 100"},
                                    "192.0.2.129",
                                    "lan2"},
                      // With nexthop_compat_mode=0 the route dump names only the nexthop
                      // object; the lookup still gives its gateway.
                      BestRouteCase{
                          "NexthopObjectWithoutCompatMode",
                          {"sysctl -qw net.ipv4.nexthop_compat_mode=0",
                           "nexthop add id 7 via 192.0.2.1 dev eth0", "route add default nhid 7"},
                          "192.0.2.1",
                          "eth0"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- SetIpNetEntry -------------------------------------------------------

TEST_F(NetlinkBackendTest, SetIpNetEntryMakesStaticThenDynamicEntries) {
    const std::string gatewayMac = Lab().MacOf(Host::Gateway);

    ASSERT_TRUE(m_helper.SetIpNetEntry(GatewayRow(MIB_IPNET_TYPE_STATIC)));
    auto entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mac, gatewayMac);
    EXPECT_EQ(entry->state, "PERMANENT");

    ASSERT_TRUE(m_helper.SetIpNetEntry(GatewayRow(MIB_IPNET_TYPE_DYNAMIC)));
    entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mac, gatewayMac);
    const std::set<std::string> dynamicStates{"REACHABLE", "STALE", "DELAY", "PROBE"};
    EXPECT_TRUE(dynamicStates.contains(entry->state)) << entry->state;

    // And back: replacing works in both directions.
    ASSERT_TRUE(m_helper.SetIpNetEntry(GatewayRow(MIB_IPNET_TYPE_STATIC)));
    EXPECT_EQ(Lab().NeighbourOf(Host::Pc, lab::kGatewayIp)->state, "PERMANENT");
}

// Our mark goes with a pin into the kernel's table and comes back with it;
// an administrator's `ip neigh add` carries none.
TEST_F(NetlinkBackendTest, APinCarriesOurMarkAndAnAdministratorsDoesNot) {
    MIB_IPNETROW pin = GatewayRow(MIB_IPNET_TYPE_STATIC);
    pin.bProtocol = kOwnEntryProtocol;
    ASSERT_TRUE(m_helper.SetIpNetEntry(pin));
    ASSERT_TRUE(Lab()
                    .RunIn(Host::Pc, std::string("ip neigh add 192.0.2.50 lladdr 02:00:00:00:00:50 "
                                                 "nud permanent dev ") +
                                         lab::kHostInterface)
                    .Succeeded());
    const auto shown = Lab().RunIn(Host::Pc, "ip neigh show " + std::string(lab::kGatewayIp));
    EXPECT_NE(shown.output.find("proto"), std::string::npos) << shown.output;

    const auto table = m_helper.LoadIpNetTable(false);
    ASSERT_TRUE(table);
    int own = 0;
    int administrators = 0;
    for (const MIB_IPNETROW& row : *table) {
        if (row.dwAddr == InetAddr(lab::kGatewayIp)) own += IsOwnPin(row) ? 1 : 0;
        if (row.dwAddr == InetAddr("192.0.2.50")) {
            administrators += row.dwType == MIB_IPNET_TYPE_STATIC && !IsOwnPin(row) ? 1 : 0;
        }
    }
    EXPECT_EQ(own, 1);
    EXPECT_EQ(administrators, 1);
}

// A pin given back keeps nothing of our mark, whether the entry was there
// or not: an administrator who then pins the entry by hand (the kernel keeps
// an entry's protocol when a write gives none) gets a pin of their own.
TEST_F(NetlinkBackendTest, AnEntryGivenBackCarriesNoMarkForAnAdministratorsPinToInherit) {
    for (const bool pinnedBefore : {true, false}) {
        SCOPED_TRACE(pinnedBefore ? "our pin given back" : "no entry before");
        ASSERT_TRUE(
            IpIn(Host::Pc, "neigh flush dev " + std::string(lab::kHostInterface) + " nud all"));
        MIB_IPNETROW row = GatewayRow(MIB_IPNET_TYPE_STATIC);
        row.bProtocol = kOwnEntryProtocol;
        if (pinnedBefore) ASSERT_TRUE(m_helper.SetIpNetEntry(row));
        row.dwType = MIB_IPNET_TYPE_DYNAMIC;  // as the lifts write it: the row with its mark
        ASSERT_TRUE(m_helper.SetIpNetEntry(row));

        auto shown = Lab().RunIn(Host::Pc, "ip neigh show " + std::string(lab::kGatewayIp));
        EXPECT_THAT(shown.output, Not(HasSubstr("PERMANENT"))) << shown.output;
        EXPECT_THAT(shown.output, HasSubstr(Lab().MacOf(Host::Gateway))) << shown.output;
        EXPECT_THAT(shown.output, Not(HasSubstr("proto"))) << shown.output;

        ASSERT_TRUE(IpIn(Host::Pc, std::string("neigh replace ") + lab::kGatewayIp + " lladdr " +
                                       Lab().MacOf(Host::Gateway) + " nud permanent dev " +
                                       lab::kHostInterface));
        const auto table = m_helper.LoadIpNetTable(false);
        ASSERT_TRUE(table);
        const MIB_IPNETROW* entry = FindRow(*table, lab::kGatewayIp, m_eth0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->dwType, MIB_IPNET_TYPE_STATIC);
        EXPECT_FALSE(IsOwnPin(*entry)) << "the administrator's pin inherited our mark";
    }
}

struct RejectedRow {
    const char* name;
    std::uint32_t type;
    std::uint32_t macLength;
    bool unknownInterface;
    ErrorKind kind;
};

class SetIpNetEntryRejects : public NetlinkBackendTest,
                             public ::testing::WithParamInterface<RejectedRow> {};

TEST_P(SetIpNetEntryRejects, LeavesTheTableAlone) {
    MIB_IPNETROW row = GatewayRow(GetParam().type);
    row.dwPhysAddrLen = GetParam().macLength;
    if (GetParam().unknownInterface) {
        row.dwIndex = 9999;
    }
    const auto set = m_helper.SetIpNetEntry(row);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, GetParam().kind) << set.error().Describe();
    EXPECT_FALSE(Lab().NeighbourOf(Host::Pc, lab::kGatewayIp));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetIpNetEntryRejects,
    ::testing::Values(
        RejectedRow{"TypeInvalid", MIB_IPNET_TYPE_INVALID, 6, false, ErrorKind::InvalidArgument},
        RejectedRow{"TypeOther", MIB_IPNET_TYPE_OTHER, 6, false, ErrorKind::InvalidArgument},
        RejectedRow{"ShortMac", MIB_IPNET_TYPE_STATIC, 4, false, ErrorKind::InvalidArgument},
        RejectedRow{"UnknownInterface", MIB_IPNET_TYPE_STATIC, 6, true, ErrorKind::NoRoute}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- FlushIpNetTable -----------------------------------------------------

// Learned entries of one interface go; permanent and noarp entries are an
// administrator's (or a pin the next start adopts) and stay, as with `ip
// neigh flush dev`.
TEST_F(NetlinkBackendTest, FlushIpNetTableEmptiesOneInterfaceOnly) {
    ASSERT_NE(AddSecondLink("lan2"), 0u);
    for (const char* entry :
         {"192.0.2.41 lladdr 02:00:00:00:00:01 nud permanent",
          "192.0.2.42 lladdr 02:00:00:00:00:01 nud reachable",
          "192.0.2.43 lladdr 02:00:00:00:00:01 nud stale",
          "192.0.2.44 lladdr 02:00:00:00:00:01 nud noarp", "192.0.2.45 nud failed extern_learn"}) {
        ASSERT_TRUE(IpIn(Host::Pc, std::string("neigh add dev eth0 ") + entry));
    }
    ASSERT_TRUE(
        IpIn(Host::Pc, "neigh add 192.0.2.49 lladdr 02:00:00:00:00:02 dev lan2 nud permanent"));
    ASSERT_TRUE(IpIn(Host::Pc, "neigh add 192.0.2.50 lladdr 02:00:00:00:00:03 dev lan2 nud stale"));

    ASSERT_TRUE(m_helper.FlushIpNetTable(m_eth0));

    const auto left = m_helper.LoadIpNetTable(true);
    ASSERT_TRUE(left);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    for (const auto& row : *left) {
        rows.emplace_back(row.dwAddr, row.dwIndex);
    }
    const std::uint32_t lan2 = Lab().IfIndexOf(Host::Pc, "lan2");
    EXPECT_EQ(rows, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                        {InetAddr("192.0.2.41"), m_eth0},
                        {InetAddr("192.0.2.44"), m_eth0},
                        {InetAddr("192.0.2.49"), lan2},
                        {InetAddr("192.0.2.50"), lan2}}));

    // Nothing left to flush is no failure.
    EXPECT_TRUE(m_helper.FlushIpNetTable(m_eth0));

    // One entry deleted by its interface and address, twice: gone is gone.
    MIB_IPNETROW permanent{};
    permanent.dwIndex = m_eth0;
    permanent.dwAddr = InetAddr("192.0.2.41");
    ASSERT_TRUE(m_helper.DeleteIpNetEntry(permanent));
    EXPECT_TRUE(m_helper.DeleteIpNetEntry(permanent));
    const auto after = m_helper.LoadIpNetTable(true);
    ASSERT_TRUE(after);
    EXPECT_EQ(
        std::count_if(after->begin(), after->end(),
                      [](const MIB_IPNETROW& row) { return row.dwAddr == InetAddr("192.0.2.41"); }),
        0);
}

// ---- SendARP -------------------------------------------------------------

TEST_F(NetlinkBackendTest, SendArpGetsTheGatewaysMacAndTellsWhoAsked) {
    const auto reply = m_helper.SendARP(InetAddr(lab::kGatewayIp), 0);
    ASSERT_TRUE(reply) << reply.error().Describe();
    EXPECT_EQ(MacText(reply->mac), Lab().MacOf(Host::Gateway));
    EXPECT_EQ(reply->ifIndex, m_eth0);
    EXPECT_TRUE(reply->otherMacs.empty());
    // The gateway learnt the sender fields of our request.
    const auto learnt = Lab().NeighbourOf(Host::Gateway, lab::kPcIp);
    ASSERT_TRUE(learnt);
    EXPECT_EQ(learnt->mac, Lab().MacOf(Host::Pc));
}

TEST_F(NetlinkBackendTest, SendArpUsesTheSourceAddressAskedFor) {
    ASSERT_TRUE(IpIn(Host::Pc, "addr add 192.0.2.20/24 dev eth0"));
    const auto reply = m_helper.SendARP(InetAddr(lab::kGatewayIp), InetAddr("192.0.2.20"));
    ASSERT_TRUE(reply) << reply.error().Describe();
    EXPECT_EQ(MacText(reply->mac), Lab().MacOf(Host::Gateway));
    const auto learnt = Lab().NeighbourOf(Host::Gateway, "192.0.2.20");
    ASSERT_TRUE(learnt);
    EXPECT_EQ(learnt->mac, Lab().MacOf(Host::Pc));
}

TEST_F(NetlinkBackendTest, SendArpToAnAddressNobodyHasGetsNoAnswer) {
    const auto reply = m_helper.SendARP(InetAddr("192.0.2.99"), 0);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::NoAnswer) << reply.error().Describe();
}

TEST_F(NetlinkBackendTest, SendArpWithoutARouteOutOfAnInterfaceIsNoRoute) {
    ASSERT_TRUE(IpIn(Host::Pc, "route add unreachable 192.0.2.200/32"));
    for (const char* ip : {"192.0.2.200", lab::kPcIp}) {
        SCOPED_TRACE(ip);
        const auto reply = m_helper.SendARP(InetAddr(ip), 0);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, ErrorKind::NoRoute) << reply.error().Describe();
    }
}

// arpspoof tells the PC, every two seconds, that the gateway's address is at
// the attacker's MAC. Whether one of its replies lands while SendARP reads is
// chance; what is certain is that only those two MACs can come back, each
// once, and that the real gateway always answers.
TEST_F(NetlinkBackendTest, SendArpUnderArpspoofSeesOnlyTheRealAndTheForgedMac) {
    if (lab::RunShell("command -v arpspoof >/dev/null").exitCode != 0) {
        GTEST_SKIP() << "arpspoof (dsniff) is not installed";
    }
    const std::string gatewayMac = Lab().MacOf(Host::Gateway);
    const std::string attackerMac = Lab().MacOf(Host::Attacker);
    // The kernel lets unasked replies change an entry, not create one.
    ASSERT_TRUE(IpIn(Host::Pc, "neigh add 192.0.2.1 lladdr " + gatewayMac + " dev eth0 nud stale"));
    lab::LabProcess spoofer = Lab().Spawn(
        Host::Attacker, {"arpspoof", "-i", lab::kHostInterface, "-t", lab::kPcIp, lab::kGatewayIp});
    ASSERT_TRUE(spoofer.Started());
    // Wait (bounded) until the attack is on, so the test is not vacuous.
    bool poisoned = false;
    for (int i = 0; i < 100 && !poisoned; ++i) {
        poisoned =
            Lab().NeighbourOf(Host::Pc, lab::kGatewayIp).value_or(lab::NeighbourEntry{}).mac ==
            attackerMac;
        if (!poisoned) {
            ::usleep(100'000);
        }
    }
    ASSERT_TRUE(poisoned) << "arpspoof did not poison the PC's entry";

    std::set<std::string> seen;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto reply = m_helper.SendARP(InetAddr(lab::kGatewayIp), 0);
        ASSERT_TRUE(reply) << reply.error().Describe();
        std::vector<std::string> macs{MacText(reply->mac)};
        for (const MacAddress& other : reply->otherMacs) {
            macs.push_back(MacText(other));
        }
        const std::set<std::string> distinct(macs.begin(), macs.end());
        EXPECT_EQ(distinct.size(), macs.size());
        for (const std::string& mac : macs) {
            EXPECT_TRUE(mac == gatewayMac || mac == attackerMac) << mac;
        }
        seen.insert(macs.begin(), macs.end());
    }
    EXPECT_TRUE(seen.contains(gatewayMac));
}

// ---- Permissions ---------------------------------------------------------

// What an unprivileged process gets from each operation; written by the
// child as one byte each: the error kind, or 'k' for success.
constexpr char kSucceeded = 'k';

template <class T>
char Outcome(const Result<T>& result) {
    return result ? kSucceeded : static_cast<char>('0' + static_cast<int>(result.error().kind));
}

char Expected(ErrorKind kind) {
    return static_cast<char>('0' + static_cast<int>(kind));
}

TEST_F(NetlinkBackendTest, WithoutCapabilitiesChangesAndRequestsArePermissionDenied) {
    // A learned entry, which the flush has to delete.
    ASSERT_TRUE(IpIn(Host::Pc, "neigh add 192.0.2.44 lladdr 02:00:00:00:00:01 dev eth0 nud stale"));
    const MIB_IPNETROW row = GatewayRow(MIB_IPNET_TYPE_STATIC);
    const std::uint32_t eth0 = m_eth0;

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The child inherits this thread's namespace: it is the lab's PC, never
    // the machine's own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        const gid_t nobody = 65534;
        // Leaving uid 0 clears every capability.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        NetlinkIpHelper helper;
        const char outcomes[] = {
            Outcome(helper.SetIpNetEntry(row)),
            Outcome(helper.FlushIpNetTable(eth0)),
            Outcome(helper.SendARP(InetAddr(lab::kGatewayIp), 0)),
            Outcome(helper.LoadIpNetTable(true)),
        };
        const bool written = ::write(channel[1], outcomes, sizeof outcomes) == sizeof outcomes;
        ::_exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    char outcomes[4] = {};
    const ssize_t got = ::read(channel[0], outcomes, sizeof outcomes);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_EQ(got, 4);

    const char denied = Expected(ErrorKind::PermissionDenied);
    EXPECT_EQ(outcomes[0], denied) << "SetIpNetEntry";
    EXPECT_EQ(outcomes[1], denied) << "FlushIpNetTable";
    EXPECT_EQ(outcomes[2], denied) << "SendARP";
    // Reading the table needs no privilege.
    EXPECT_EQ(outcomes[3], kSucceeded) << "LoadIpNetTable";
    EXPECT_TRUE(Lab().NeighbourOf(Host::Pc, "192.0.2.44"));
}

}  // namespace
}  // namespace wardlyn

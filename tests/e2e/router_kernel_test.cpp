// The kernel's IPv6 default-router objects, written and read through
// arp/netlink/router_*, against the attacks of a host on the PC's segment.
// Each attack is shown twice: on a PC without protection, where it works,
// and with the piece in place, where it does not. The lab is the IPv4 lab's
// segment with fixed link-local addresses; the router's RAs come from
// ndp_sender (one each, when the row asks) or radvd.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "arp/netlink/netlink_socket.h"
#include "arp/netlink/router_events.h"
#include "arp/netlink/router_neighbours.h"
#include "arp/netlink/router_routes.h"
#include "tests/fixtures/case_names.h"
#include "tests/fixtures/colon_mac.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using namespace netlink;

using lab::Host;
using namespace std::chrono_literals;

constexpr const char* kPcLinkLocal = "fe80::10";
constexpr const char* kRouterLinkLocal = "fe80::1";
constexpr const char* kRogueLinkLocal = "fe80::66";
// Beyond the segment: only a default route leads there.
constexpr const char* kRemote = "2001:db8:ffff::1";

Ipv6Address Ip6(const char* text) {
    Ipv6Address address{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, address.data()), 1) << text;
    return address;
}

// Polls what the test can observe until it holds or the kernel had ample time.
bool Eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class RouterKernelTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab({.defaultRoute = false}));
        ASSERT_NO_FATAL_FAILURE(GiveLinkLocal(Host::Pc, kPcLinkLocal,
                                              "net.ipv6.conf.eth0.accept_ra=2 "
                                              "net.ipv6.conf.eth0.keep_addr_on_down=1"));
        ASSERT_NO_FATAL_FAILURE(GiveLinkLocal(Host::Gateway, kRouterLinkLocal,
                                              "net.ipv6.conf.all.forwarding=1 "
                                              "net.ipv6.conf.eth0.accept_ra=0"));
        ASSERT_NO_FATAL_FAILURE(
            GiveLinkLocal(Host::Attacker, kRogueLinkLocal, "net.ipv6.conf.eth0.accept_ra=0"));
        m_eth0 = m_lab->IfIndexOf(Host::Pc);
        ASSERT_NE(m_eth0, 0u);
        m_routerMac = *testing::ParseColonMac(m_lab->MacOf(Host::Gateway));
        m_inPc.emplace(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(m_inPc->ok()) << m_inPc->error();
        auto socket = NetlinkSocket::Open();
        ASSERT_TRUE(socket) << socket.error().Describe();
        m_socket.emplace(std::move(*socket));
    }

    // A fixed link-local address without duplicate detection, so that the
    // host can send at once; no address of the kernel's making beside it.
    void GiveLinkLocal(Host host, const char* address, const std::string& sysctls) const {
        const auto result =
            m_lab->RunIn(host,
                         "ip link set dev eth0 down && ip link set dev eth0 addrgenmode none && "
                         "sysctl -qw " +
                             sysctls + " && ip addr add " + std::string(address) +
                             "/64 dev eth0 nodad && ip link set dev eth0 up 2>&1");
        ASSERT_TRUE(result.Succeeded()) << result.output;
    }

    void SendRa(Host host, int lifetime, const char* preference) const {
        const auto sent =
            m_lab->RunIn(host, std::string(WARDLYN_NDP_SENDER) + " ra eth0 " +
                                   std::to_string(lifetime) + " " + preference + " 2>&1");
        ASSERT_TRUE(sent.Succeeded()) << sent.output;
    }

    // A forged NA that the router's address is at the attacker's MAC; sent
    // solicited to the PC's own address, unsolicited to all nodes. The
    // attacker's echo to the PC afterwards comes back only once the PC has
    // taken in what came before it on the same path.
    void ForgeNa(bool override, bool solicited) const {
        const std::string destination = solicited ? kPcLinkLocal : "ff02::1";
        const auto sent = m_lab->RunIn(
            Host::Attacker, std::string(WARDLYN_NDP_SENDER) + " na eth0 " + kRouterLinkLocal + " " +
                                destination + " " + (override ? "1" : "0") + " " +
                                (solicited ? "1" : "0") + " 2>&1 && ping -6 -c 1 -W 3 " +
                                kPcLinkLocal + "%eth0 >/dev/null 2>&1");
        ASSERT_TRUE(sent.Succeeded()) << sent.output;
    }

    std::vector<Ipv6DefaultRoute> Routes() {
        auto routes = DumpIpv6DefaultRoutes(*m_socket);
        EXPECT_TRUE(routes) << routes.error().Describe();
        return routes ? *routes : std::vector<Ipv6DefaultRoute>{};
    }

    bool HasRoute(const char* gateway, std::uint8_t protocol) {
        const auto routes = Routes();
        return std::ranges::any_of(routes, [&](const Ipv6DefaultRoute& route) {
            return route.ifIndex == m_eth0 && route.gateway == Ip6(gateway) &&
                   route.protocol == protocol;
        });
    }

    // The router's RA route is there, and its neighbour entry learned.
    void LearnRouter() {
        ASSERT_NO_FATAL_FAILURE(SendRa(Host::Gateway, 1800, "medium"));
        ASSERT_TRUE(Eventually([&] { return HasRoute(kRouterLinkLocal, RTPROT_RA); }));
        ASSERT_TRUE(Eventually([&] { return RouterEntry().has_value(); }));
    }

    std::optional<Ipv6Neighbour> RouterEntry() {
        auto entry = ReadIpv6Neighbour(*m_socket, m_eth0, Ip6(kRouterLinkLocal));
        EXPECT_TRUE(entry) << entry.error().Describe();
        return entry ? *entry : std::nullopt;
    }

    void Pin() {
        const auto pinned = PinIpv6Neighbour(*m_socket, m_eth0, Ip6(kRouterLinkLocal), m_routerMac);
        ASSERT_TRUE(pinned) << pinned.error().Describe();
    }

    void AddOurs() {
        const auto added = AddOwnDefaultRoute(*m_socket, m_eth0, Ip6(kRouterLinkLocal));
        ASSERT_TRUE(added) << added.error().Describe();
    }

    // The next hop the PC's kernel picks for a remote address, as
    // `ip -6 route get` says it: "via fe80::1 ... proto 87".
    std::string RouteToRemote() const {
        return m_lab->RunIn(Host::Pc, std::string("ip -6 route get ") + kRemote + " 2>&1").output;
    }

    static std::string Via(const char* gateway) { return std::string("via ") + gateway + " "; }

    std::uint32_t m_eth0 = 0;
    MacAddress m_routerMac{};
    std::optional<NetlinkSocket> m_socket;

private:
    // Goes before the base's lab, so the thread leaves the namespace before it is removed.
    std::optional<lab::ScopedNetns> m_inPc;
};

// ---- forged neighbour advertisements ---------------------------------------

struct ForgedNaCase {
    const char* name;
    bool override;
    bool solicited;
};

class RouterKernelForgedNaTest
    : public RouterKernelTest,
      public ::testing::WithParamInterface<std::tuple<ForgedNaCase, bool>> {};

// Without the override flag the kernel keeps a learned address (and only
// marks the entry stale); with it, solicited or not, it takes the forger's.
// A permanent entry moves for none of the four.
TEST_P(RouterKernelForgedNaTest, MovesALearnedEntryWithOverrideAndNeverAPinnedOne) {
    const auto& [testCase, pinned] = GetParam();
    ASSERT_NO_FATAL_FAILURE(LearnRouter());
    if (pinned) {
        ASSERT_NO_FATAL_FAILURE(Pin());
    }

    ASSERT_NO_FATAL_FAILURE(ForgeNa(testCase.override, testCase.solicited));

    const auto entry = RouterEntry();
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->mac);
    const MacAddress attackerMac = *testing::ParseColonMac(m_lab->MacOf(Host::Attacker));
    const bool moved = testCase.override && !pinned;
    EXPECT_EQ(*entry->mac, moved ? attackerMac : m_routerMac);
    EXPECT_EQ(IsOwnPin(*entry), pinned);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, RouterKernelForgedNaTest,
    ::testing::Combine(::testing::Values(ForgedNaCase{"Override", true, false},
                                         ForgedNaCase{"OverrideSolicited", true, true},
                                         ForgedNaCase{"NoOverride", false, false},
                                         ForgedNaCase{"NoOverrideSolicited", false, true}),
                       ::testing::Bool()),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) +
               (std::get<1>(row.param) ? "Pinned" : "Learned");
    });

// ---- a rogue router --------------------------------------------------------

class RouterKernelRogueRaTest : public RouterKernelTest,
                                public ::testing::WithParamInterface<bool> {};

// The kernel weighs an RA's preference among routes of one metric only:
// the rogue's high preference beats the router's medium at 1024, and never
// our route at 64.
TEST_P(RouterKernelRogueRaTest, HighPreferenceTakesTheDefaultRouteOnlyWithoutOurs) {
    const bool ours = GetParam();
    ASSERT_NO_FATAL_FAILURE(LearnRouter());
    EXPECT_NE(RouteToRemote().find(Via(kRouterLinkLocal)), std::string::npos) << RouteToRemote();
    if (ours) {
        ASSERT_NO_FATAL_FAILURE(AddOurs());
    }

    ASSERT_NO_FATAL_FAILURE(SendRa(Host::Attacker, 1800, "high"));
    ASSERT_TRUE(Eventually([&] { return HasRoute(kRogueLinkLocal, RTPROT_RA); }));

    const std::string chosen = RouteToRemote();
    EXPECT_NE(chosen.find(Via(ours ? kRouterLinkLocal : kRogueLinkLocal)), std::string::npos)
        << chosen;
    if (ours) {
        EXPECT_NE(chosen.find("proto 87 "), std::string::npos) << chosen;
    }
}

INSTANTIATE_TEST_SUITE_P(Protection, RouterKernelRogueRaTest, ::testing::Bool(),
                         [](const auto& row) {
                             return row.param ? "WithOurRoute" : "Unprotected";
                         });

// ---- the router's RA with lifetime 0 -----------------------------------------

struct WithdrawalCase {
    const char* name;
    bool radvd;  // radvd's stop adverts, else one RA of lifetime 0
    bool ours;
};

class RouterKernelWithdrawalTest : public RouterKernelTest,
                                   public ::testing::WithParamInterface<WithdrawalCase> {};

TEST_P(RouterKernelWithdrawalTest, LifetimeZeroDeletesTheRaRouteAndOursStays) {
    const auto& testCase = GetParam();
    lab::LabProcess radvd;
    if (testCase.radvd) {
        if (lab::RunShell("command -v radvd >/dev/null").exitCode != 0) {
            GTEST_SKIP() << "radvd is not installed (scripts/install-deps.sh test installs it)";
        }
        const std::string config = m_lab->StateFolder() + "/radvd.conf";
        std::ofstream(config) << "interface eth0 {\n    AdvSendAdvert on;\n"
                                 "    MinRtrAdvInterval 3;\n    MaxRtrAdvInterval 4;\n"
                                 "    AdvDefaultLifetime 1800;\n};\n";
        radvd = m_lab->Spawn(Host::Gateway,
                             {"radvd", "-n", "-C", config, "-p",
                              m_lab->StateFolder() + "/radvd.pid", "-m", "stderr"},
                             m_lab->StateFolder() + "/radvd.log");
        ASSERT_TRUE(radvd.Started());
        ASSERT_TRUE(Eventually([&] { return HasRoute(kRouterLinkLocal, RTPROT_RA); }));
    } else {
        ASSERT_NO_FATAL_FAILURE(LearnRouter());
    }
    if (testCase.ours) {
        ASSERT_NO_FATAL_FAILURE(AddOurs());
    }

    if (testCase.radvd) {
        const int status = radvd.Stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status)) << status;
    } else {
        ASSERT_NO_FATAL_FAILURE(SendRa(Host::Gateway, 0, "medium"));
    }
    ASSERT_TRUE(Eventually([&] { return !HasRoute(kRouterLinkLocal, RTPROT_RA); }));

    EXPECT_EQ(HasRoute(kRouterLinkLocal, kOwnRouteProtocol), testCase.ours);
    const std::string chosen = RouteToRemote();
    if (testCase.ours) {
        EXPECT_NE(chosen.find(Via(kRouterLinkLocal)), std::string::npos) << chosen;
    } else {
        EXPECT_NE(chosen.find("unreachable"), std::string::npos) << chosen;
    }
}

INSTANTIATE_TEST_SUITE_P(Withdrawals, RouterKernelWithdrawalTest,
                         ::testing::Values(WithdrawalCase{"OneRaUnprotected", false, false},
                                           WithdrawalCase{"OneRaWithOurRoute", false, true},
                                           WithdrawalCase{"RadvdStopsUnprotected", true, false},
                                           WithdrawalCase{"RadvdStopsWithOurRoute", true, true}),
                         CaseName{});

// ---- the PC's link going away ------------------------------------------------

// A lost carrier (the switch port goes down) deletes nothing: the kernel
// marks the routes "linkdown" and keeps every neighbour entry, our pin too.
TEST_F(RouterKernelTest, CarrierLossKeepsOurRouteAndPin) {
    ASSERT_NO_FATAL_FAILURE(LearnRouter());
    ASSERT_NO_FATAL_FAILURE(Pin());
    ASSERT_NO_FATAL_FAILURE(AddOurs());
    const std::string port = "ip -n " + m_lab->Ns(Host::Switch) + " link set dev pc ";
    const auto linkDown = [&] {
        return m_lab->RunIn(Host::Pc, "ip -6 route show default proto 87")
                   .output.find("linkdown") != std::string::npos;
    };
    ASSERT_TRUE(lab::RunShell(port + "down").Succeeded());
    ASSERT_TRUE(Eventually(linkDown));
    // Without a carrier: everything still there.
    EXPECT_TRUE(HasRoute(kRouterLinkLocal, RTPROT_RA));
    auto entry = RouterEntry();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(IsOwnPin(*entry));

    ASSERT_TRUE(lab::RunShell(port + "up").Succeeded());
    ASSERT_TRUE(Eventually([&] { return !linkDown(); }));
    EXPECT_TRUE(HasRoute(kRouterLinkLocal, kOwnRouteProtocol));
    EXPECT_TRUE(HasRoute(kRouterLinkLocal, RTPROT_RA));
    entry = RouterEntry();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(IsOwnPin(*entry));
    EXPECT_NE(RouteToRemote().find(Via(kRouterLinkLocal)), std::string::npos) << RouteToRemote();
}

// Switching the link off deletes every route through it and every
// neighbour entry on it, ours among them; the events say so, and both come
// back through the API once the link is up again.
TEST_F(RouterKernelTest, LinkDownDropsOurRouteAndPinAndTheApiPutsThemBack) {
    ASSERT_NO_FATAL_FAILURE(LearnRouter());
    ASSERT_NO_FATAL_FAILURE(Pin());
    ASSERT_NO_FATAL_FAILURE(AddOurs());
    auto events = RouterEvents::Open();
    ASSERT_TRUE(events) << events.error().Describe();

    ASSERT_TRUE(m_lab->RunIn(Host::Pc, "ip link set dev eth0 down").Succeeded());
    bool ourRouteGone = false;
    bool ourPinGone = false;
    ASSERT_TRUE(Eventually([&] {
        const auto read = events->Read();
        EXPECT_TRUE(read) << read.error().Describe();
        for (const RouterEvent& event : read ? *read : std::vector<RouterEvent>{}) {
            if (event.kind == RouterEvent::Kind::DefaultRouteGone) {
                ourRouteGone = ourRouteGone || std::ranges::any_of(event.routes, IsOwnRoute);
            }
            if (event.kind == RouterEvent::Kind::NeighbourGone &&
                event.neighbour.address == Ip6(kRouterLinkLocal)) {
                ourPinGone = ourPinGone || IsOwnPin(event.neighbour);
            }
        }
        return ourRouteGone && ourPinGone;
    })) << "our route gone: "
        << ourRouteGone << ", our pin gone: " << ourPinGone;
    EXPECT_TRUE(Routes().empty());
    EXPECT_FALSE(RouterEntry());

    ASSERT_TRUE(m_lab->RunIn(Host::Pc, "ip link set dev eth0 up").Succeeded());
    ASSERT_NO_FATAL_FAILURE(Pin());
    ASSERT_NO_FATAL_FAILURE(AddOurs());

    const auto entry = RouterEntry();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(IsOwnPin(*entry));
    EXPECT_EQ(entry->mac, m_routerMac);
    EXPECT_TRUE(HasRoute(kRouterLinkLocal, kOwnRouteProtocol));
    EXPECT_NE(RouteToRemote().find(Via(kRouterLinkLocal)), std::string::npos) << RouteToRemote();
}

// ---- what the API leaves to others -------------------------------------------

TEST_F(RouterKernelTest, AddingOursTwiceIsNoFailureAndRemovingItLeavesTheRaRoute) {
    ASSERT_NO_FATAL_FAILURE(LearnRouter());
    ASSERT_NO_FATAL_FAILURE(AddOurs());
    ASSERT_NO_FATAL_FAILURE(AddOurs());

    ASSERT_TRUE(RemoveOwnDefaultRoute(*m_socket, m_eth0, Ip6(kRouterLinkLocal)));
    EXPECT_FALSE(HasRoute(kRouterLinkLocal, kOwnRouteProtocol));
    EXPECT_TRUE(HasRoute(kRouterLinkLocal, RTPROT_RA));
    // Gone already: no failure either.
    EXPECT_TRUE(RemoveOwnDefaultRoute(*m_socket, m_eth0, Ip6(kRouterLinkLocal)));
}

TEST_F(RouterKernelTest, AnAdministratorsRouteAtOurMetricIsNeitherTakenOverNorRemoved) {
    ASSERT_TRUE(m_lab
                    ->RunIn(Host::Pc, std::string("ip -6 route add default via ") +
                                          kRogueLinkLocal + " dev eth0 metric 64 proto static")
                    .Succeeded());

    const auto added = AddOwnDefaultRoute(*m_socket, m_eth0, Ip6(kRouterLinkLocal));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().errnum, EEXIST);
    EXPECT_TRUE(RemoveOwnDefaultRoute(*m_socket, m_eth0, Ip6(kRogueLinkLocal)));
    EXPECT_TRUE(HasRoute(kRogueLinkLocal, RTPROT_STATIC));
}

TEST_F(RouterKernelTest, LiftDeletesOurPinOnlyAndTheKernelLearnsTheRouterAgain) {
    ASSERT_NO_FATAL_FAILURE(LearnRouter());
    ASSERT_NO_FATAL_FAILURE(Pin());
    ASSERT_TRUE(LiftIpv6Neighbour(*m_socket, m_eth0, Ip6(kRouterLinkLocal)));
    EXPECT_FALSE(RouterEntry());
    ASSERT_NO_FATAL_FAILURE(SendRa(Host::Gateway, 1800, "medium"));
    ASSERT_TRUE(Eventually([&] { return RouterEntry().has_value(); }));
    EXPECT_FALSE(IsOwnPin(*RouterEntry()));

    // An administrator's permanent entry stays.
    ASSERT_TRUE(m_lab
                    ->RunIn(Host::Pc, std::string("ip -6 neigh replace ") + kRouterLinkLocal +
                                          " dev eth0 lladdr " + m_lab->MacOf(Host::Gateway) +
                                          " nud permanent")
                    .Succeeded());
    const auto lifted = LiftIpv6Neighbour(*m_socket, m_eth0, Ip6(kRouterLinkLocal));
    ASSERT_FALSE(lifted);
    EXPECT_EQ(lifted.error().kind, ErrorKind::Refused);
    ASSERT_TRUE(RouterEntry());
    EXPECT_EQ(RouterEntry()->state, NUD_PERMANENT);
}

}  // namespace
}  // namespace wardlyn

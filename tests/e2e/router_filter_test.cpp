// Router advertisements and redirects forged on the PC's segment move its
// IPv6 traffic, its addresses and its settings: a rogue default router, the
// real router's route taken away in its name, the router's neighbour entry
// moved by a source link-layer option, an on-link prefix, a hop limit of 1,
// an MTU of 1280, a SLAAC prefix, a DNS server, a redirect. Each works on a
// PC without our table, and each is dropped and counted with it, in the
// input hook and in the netdev ingress hook alike, while the real router's
// advertisements pass. The table goes without a trace and leaves the
// administrator's own as they were.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "arp/netlink/nftables_router_filter.h"
#include "tests/fixtures/test_files.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using lab::Host;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

constexpr int kForged = 3;
constexpr const char* kRemote = "2001:db8:99::1";  // off the link: the default route's

// Who is who on the segment, as the frames name them.
struct Roles {
    std::string gatewayMac, gatewayAddress;
    std::string attackerMac, attackerAddress;
    std::string pcMac, pcAddress;
};

struct Attack {
    const char* name;
    // The sender's words after "ndp_forge" (sent from the attacker).
    std::function<std::vector<std::string>(const Roles&)> words;
    // Whether the PC took it.
    std::function<bool(const lab::NetnsLab&, const Roles&, const std::string& heard)> took;
};

std::vector<std::string> Advert(const std::string& mac, const std::string& address,
                                std::vector<std::string> more) {
    std::vector<std::string> words{"ra", "dev=eth0", "smac=" + mac, "src=" + address,
                                   "count=" + std::to_string(kForged)};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

bool Shows(const lab::NetnsLab& lab, const std::string& command, const std::string& text) {
    return lab.RunIn(Host::Pc, command).output.find(text) != std::string::npos;
}

std::string Setting(const lab::NetnsLab& lab, const char* name) {
    std::string value =
        lab.RunIn(Host::Pc, std::string("cat /proc/sys/net/ipv6/conf/eth0/") + name).output;
    return value.substr(0, value.find('\n'));
}

const Attack kAttacks[] = {
    {"RogueDefaultRouter",
     [](const Roles& r) { return Advert(r.attackerMac, r.attackerAddress, {"lifetime=1800"}); },
     [](const lab::NetnsLab& lab, const Roles& r, const std::string&) {
         return Shows(lab, "ip -6 route show default", "via " + r.attackerAddress);
     }},
    {"LifetimeZeroInTheRoutersName",
     [](const Roles& r) { return Advert(r.attackerMac, r.gatewayAddress, {"lifetime=0"}); },
     [](const lab::NetnsLab& lab, const Roles& r, const std::string&) {
         return !Shows(lab, "ip -6 route show default", "via " + r.gatewayAddress);
     }},
    {"AttackersMacInTheRoutersLinkLayerOption",
     [](const Roles& r) {
         return Advert(r.gatewayMac, r.gatewayAddress, {"lifetime=1800", "slla=" + r.attackerMac});
     },
     [](const lab::NetnsLab& lab, const Roles& r, const std::string&) {
         return Shows(lab, "ip -6 neigh show " + r.gatewayAddress + " dev eth0",
                      "lladdr " + r.attackerMac);
     }},
    {"OnLinkPrefix",
     [](const Roles& r) {
         return Advert(r.attackerMac, r.attackerAddress,
                       {"lifetime=0", "prefix=2001:db8:77::/64,L"});
     },
     [](const lab::NetnsLab& lab, const Roles&, const std::string&) {
         return Shows(lab, "ip -6 route show", "2001:db8:77::/64 dev eth0");
     }},
    {"HopLimitOne",
     [](const Roles& r) {
         return Advert(r.attackerMac, r.attackerAddress, {"lifetime=0", "hoplimit=1"});
     },
     [](const lab::NetnsLab& lab, const Roles&, const std::string&) {
         return Setting(lab, "hop_limit") == "1";
     }},
    {"Mtu1280",
     [](const Roles& r) {
         return Advert(r.attackerMac, r.attackerAddress, {"lifetime=0", "mtu=1280"});
     },
     [](const lab::NetnsLab& lab, const Roles&, const std::string&) {
         return Setting(lab, "mtu") == "1280";
     }},
    {"RogueSlaacPrefix",
     [](const Roles& r) {
         return Advert(r.attackerMac, r.attackerAddress,
                       {"lifetime=0", "prefix=2001:db8:66::/64,A"});
     },
     [](const lab::NetnsLab& lab, const Roles&, const std::string&) {
         return Shows(lab, "ip -6 addr show dev eth0", "2001:db8:66:");
     }},
    {"RogueDnsServer",
     [](const Roles& r) {
         return Advert(r.attackerMac, r.attackerAddress, {"lifetime=0", "rdnss=2001:db8::53"});
     },
     [](const lab::NetnsLab&, const Roles& r, const std::string& heard) {
         return heard.find("ra src=" + r.attackerAddress + " rdnss=1") != std::string::npos;
     }},
    {"RedirectInTheRoutersName",
     [](const Roles& r) {
         return std::vector<std::string>{"redirect",
                                         "dev=eth0",
                                         "smac=" + r.attackerMac,
                                         "src=" + r.gatewayAddress,
                                         "dmac=" + r.pcMac,
                                         "dst=" + r.pcAddress,
                                         "target=" + r.attackerAddress,
                                         std::string("dest=") + kRemote,
                                         "count=" + std::to_string(kForged)};
     },
     [](const lab::NetnsLab& lab, const Roles& r, const std::string&) {
         return Shows(lab, std::string("ip -6 route get ") + kRemote, "via " + r.attackerAddress);
     }},
};

enum class Guard { None, Input, Ingress };

std::string GuardName(Guard guard) {
    switch (guard) {
        case Guard::None:
            return "WithoutTable";
        case Guard::Input:
            return "InputHook";
        case Guard::Ingress:
            return "IngressHook";
    }
    return "";
}

std::optional<MacAddress> MacFrom(const std::string& text) {
    MacAddress mac{};
    unsigned int b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
        6) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
    return mac;
}

class RouterFilterLab : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab({.defaultRoute = false}));
        // The PC takes advertisements as a host does, in its namespace only.
        for (const char* setting : {"accept_ra=2", "forwarding=0", "accept_dad=0"}) {
            const auto set = Lab().RunIn(
                Host::Pc, std::string("sysctl -qw net.ipv6.conf.eth0.") + setting + " 2>&1");
            ASSERT_TRUE(set.Succeeded()) << set.output;
        }
        m_roles = {Lab().MacOf(Host::Gateway),  LinkLocalOf(Host::Gateway),
                   Lab().MacOf(Host::Attacker), LinkLocalOf(Host::Attacker),
                   Lab().MacOf(Host::Pc),       LinkLocalOf(Host::Pc)};
        ASSERT_FALSE(m_roles.gatewayAddress.empty() || m_roles.attackerAddress.empty() ||
                     m_roles.pcAddress.empty());
        // A redirect to a tentative address would not be delivered.
        ASSERT_TRUE(WaitFor(
            [&] {
                return Lab().RunIn(Host::Pc, "ip -6 addr show dev eth0 tentative").output.empty();
            },
            5s, 20ms));
        m_heard = ::testing::TempDir() + "wardlyn-ra-heard-" + std::to_string(::getpid()) + ".log";
        std::remove(m_heard.c_str());
        m_listener = Lab().Spawn(Host::Pc, {WARDLYN_NDP_FORGE, "listen"}, m_heard);
        ASSERT_TRUE(WaitFor([&] { return ReadFile(m_heard).starts_with("ready"); }, 5s, 10ms));
        // The real router is the PC's default router before anything else.
        ASSERT_TRUE(SendRealAdvert());
        ASSERT_TRUE(WaitFor([&] { return OnRoutersRoute(); }, 5s, 10ms)) << Context();
    }

    void TearDown() override {
        m_listener = {};
        if (!m_heard.empty()) std::remove(m_heard.c_str());
    }

    lab::NetnsLab& Lab() { return *m_lab; }

    std::string LinkLocalOf(Host host) {
        const std::string shown =
            Lab().RunIn(host, "ip -6 -o addr show dev eth0 scope link").output;
        static const std::regex address("inet6 (fe80::[0-9a-f:]+)/64");
        std::smatch match;
        return std::regex_search(shown, match, address) ? match[1].str() : std::string();
    }

    RouterPin Pin() {
        RouterPin pin{.ifIndex = Lab().IfIndexOf(Host::Pc), .ifName = "eth0"};
        pin.mac = MacFrom(m_roles.gatewayMac).value_or(MacAddress{});
        (void)::inet_pton(AF_INET6, m_roles.gatewayAddress.c_str(), pin.linkLocal.data());
        return pin;
    }

    // Runs the sender in host's namespace until it ends.
    bool Send(Host host, const std::vector<std::string>& words) {
        std::vector<std::string> argv{WARDLYN_NDP_FORGE};
        argv.insert(argv.end(), words.begin(), words.end());
        lab::LabProcess sender = Lab().Spawn(host, argv);
        if (!WaitFor([&] { return sender.Exited(); }, 10s, 5ms)) return false;
        const int status = sender.Stop(SIGKILL);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool SendRealAdvert(int count = 1) {
        return Send(Host::Gateway, {"ra", "dev=eth0", "smac=" + m_roles.gatewayMac,
                                    "src=" + m_roles.gatewayAddress, "lifetime=1800",
                                    "count=" + std::to_string(count)});
    }

    // The advertisements the PC's raw socket read from address.
    long HeardFrom(const std::string& address) {
        const std::string heard = ReadFile(m_heard);
        const std::string line = "ra src=" + address + " ";
        long count = 0;
        for (auto at = heard.find(line); at != std::string::npos; at = heard.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    bool OnRoutersRoute() {
        return Shows(Lab(), "ip -6 route show default", "via " + m_roles.gatewayAddress);
    }

    // Every refusal of our rules, in the PC's namespace.
    std::optional<std::uint64_t> Refused(netlink::NftablesRouterFilter& filter) {
        lab::ScopedNetns inside(Lab().Ns(Host::Pc));
        if (!inside.ok()) return std::nullopt;
        const auto counts = filter.ReadRefusals();
        if (!counts) return std::nullopt;
        std::uint64_t all = 0;
        for (const RouterRefusal& count : *counts) all += count.packets;
        return all;
    }

    Result<void> InPc(const std::function<Result<void>()>& action) {
        lab::ScopedNetns inside(Lab().Ns(Host::Pc));
        if (!inside.ok()) return Fail(ErrorKind::System, inside.error());
        return action();
    }

    std::string Context() {
        return "routes:\n" + Lab().RunIn(Host::Pc, "ip -6 route show table all").output +
               "neighbours:\n" + Lab().RunIn(Host::Pc, "ip -6 neigh").output + "rules:\n" +
               Lab().RunIn(Host::Pc, "nft -a list ruleset").output + "heard:\n" + ReadFile(m_heard);
    }

    Roles m_roles;
    std::string m_heard;
    lab::LabProcess m_listener;
};

struct AttackRow {
    const Attack* attack;
    Guard guard;
};

class RouterFilterAttack : public RouterFilterLab,
                           public ::testing::WithParamInterface<AttackRow> {};

TEST_P(RouterFilterAttack, WorksWithoutTheTableAndIsDroppedAndCountedWithIt) {
    const Attack& attack = *GetParam().attack;
    const Guard guard = GetParam().guard;
    std::optional<netlink::NftablesRouterFilter> filter;
    if (guard != Guard::None) {
        filter.emplace(guard == Guard::Input ? RouterFilterHook::Input : RouterFilterHook::Ingress);
        const RouterPin pin = Pin();
        const auto written = InPc([&] { return filter->Replace(std::span(&pin, 1)); });
        ASSERT_TRUE(written) << written.error().Describe();
        ASSERT_EQ(Refused(*filter), 0u) << Context();
    }
    ASSERT_FALSE(attack.took(Lab(), m_roles, ReadFile(m_heard)))
        << "the attack shows before it was sent\n"
        << Context();

    ASSERT_TRUE(Send(Host::Attacker, attack.words(m_roles)));
    if (guard == Guard::None) {
        EXPECT_TRUE(
            WaitFor([&] { return attack.took(Lab(), m_roles, ReadFile(m_heard)); }, 5s, 10ms))
            << "the lab must show the attack it guards against\n"
            << Context();
        return;
    }
    // Every forged frame counted, then a real advertisement behind them
    // read by the PC: what the forged ones would have done is done by now.
    EXPECT_TRUE(WaitFor([&] { return Refused(*filter) == std::uint64_t{kForged}; }, 5s, 10ms))
        << Context();
    const long before = HeardFrom(m_roles.gatewayAddress);
    ASSERT_TRUE(SendRealAdvert());
    EXPECT_TRUE(WaitFor([&] { return HeardFrom(m_roles.gatewayAddress) > before; }, 5s, 10ms))
        << "the real router's advertisement must pass\n"
        << Context();
    EXPECT_FALSE(attack.took(Lab(), m_roles, ReadFile(m_heard))) << Context();
    EXPECT_TRUE(OnRoutersRoute()) << Context();
    EXPECT_EQ(HeardFrom(m_roles.attackerAddress), 0) << Context();

    ASSERT_TRUE(InPc([&] { return filter->Remove(); }));
    EXPECT_EQ(Lab().RunIn(Host::Pc, "nft list ruleset").output, "") << "a trace is left";
}

std::vector<AttackRow> AllRows() {
    std::vector<AttackRow> rows;
    for (const Attack& attack : kAttacks) {
        for (Guard guard : {Guard::None, Guard::Input, Guard::Ingress}) {
            rows.push_back({&attack, guard});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Attacks, RouterFilterAttack, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<AttackRow>& row) {
                             return std::string(row.param.attack->name) +
                                    GuardName(row.param.guard);
                         });

// The administrator's table accepts every advertisement; ours drops the
// rogue one all the same, and goes leaving theirs as it was.
TEST_F(RouterFilterLab, HoldsBesideTheAdministratorsTableAndLeavesItAsItWas) {
    const auto added = Lab().RunIn(
        Host::Pc,
        "nft add table inet admin && nft add chain inet admin input '{ type filter hook input "
        "priority -300; policy accept; }' && nft add rule inet admin input icmpv6 type "
        "nd-router-advert accept 2>&1");
    ASSERT_TRUE(added.Succeeded()) << added.output;
    const std::string theirs = Lab().RunIn(Host::Pc, "nft list ruleset").output;

    netlink::NftablesRouterFilter filter;
    const RouterPin pin = Pin();
    ASSERT_TRUE(InPc([&] { return filter.Replace(std::span(&pin, 1)); }));
    ASSERT_TRUE(Send(Host::Attacker, kAttacks[0].words(m_roles)));
    EXPECT_TRUE(WaitFor([&] { return Refused(filter) == std::uint64_t{kForged}; }, 5s, 10ms))
        << Context();
    EXPECT_FALSE(kAttacks[0].took(Lab(), m_roles, {})) << Context();

    ASSERT_TRUE(InPc([&] { return filter.Remove(); }));
    EXPECT_EQ(Lab().RunIn(Host::Pc, "nft list ruleset").output, theirs);
    // Removing it again finds nothing to do.
    EXPECT_TRUE(InPc([&] { return filter.Remove(); }));
}

// nftables reads the link-layer option only where routers put it first: one
// placed behind the others passes our rule and moves an unpinned router's
// entry. A permanent entry for the router (the keeper's IPv6 pin) holds
// against it, as the kernel never lets an advertisement rewrite one.
TEST_F(RouterFilterLab, ALinkLayerOptionPlacedLastPassesTheRuleButNotAPermanentEntry) {
    netlink::NftablesRouterFilter filter;
    const RouterPin pin = Pin();
    ASSERT_TRUE(InPc([&] { return filter.Replace(std::span(&pin, 1)); }));
    const auto forge = [&] {
        return Send(Host::Attacker, Advert(m_roles.gatewayMac, m_roles.gatewayAddress,
                                           {"lifetime=1800", "mtu=1500",
                                            "slla=" + m_roles.attackerMac, "slla-last"}));
    };
    const std::string entry = "ip -6 neigh show " + m_roles.gatewayAddress + " dev eth0";

    ASSERT_TRUE(forge());
    EXPECT_TRUE(
        WaitFor([&] { return Shows(Lab(), entry, "lladdr " + m_roles.attackerMac); }, 5s, 10ms))
        << Context();
    EXPECT_EQ(Refused(filter), 0u) << Context();

    const auto pinned =
        Lab().RunIn(Host::Pc, "ip -6 neigh replace " + m_roles.gatewayAddress + " lladdr " +
                                  m_roles.gatewayMac + " dev eth0 nud permanent 2>&1");
    ASSERT_TRUE(pinned.Succeeded()) << pinned.output;
    const long before = HeardFrom(m_roles.gatewayAddress);
    ASSERT_TRUE(forge());
    // The forged ones come from the router's MAC and address: the PC reads them.
    EXPECT_TRUE(
        WaitFor([&] { return HeardFrom(m_roles.gatewayAddress) >= before + kForged; }, 5s, 10ms))
        << Context();
    EXPECT_TRUE(Shows(Lab(), entry, "lladdr " + m_roles.gatewayMac + " ")) << Context();
    EXPECT_TRUE(Shows(Lab(), entry, "PERMANENT")) << Context();
    ASSERT_TRUE(InPc([&] { return filter.Remove(); }));
}

// Where the router's own advertisements carry the option first, as this
// one's do, the rule asks that of every advertisement in its name: the one
// with the option placed last is dropped, counted, and the router's pass.
TEST_F(RouterFilterLab, ARouterThatSendsItsOptionFirstHasNoneBeforeIt) {
    // What the PC read from the real router tells where it puts the option.
    netlink::NftablesRouterFilter filter;
    RouterPin pin = Pin();
    pin.linkLayerOptionFirst = ReadFile(m_heard).find("ra src=" + m_roles.gatewayAddress +
                                                      " rdnss=0 first=1") != std::string::npos;
    ASSERT_TRUE(pin.linkLayerOptionFirst) << ReadFile(m_heard);
    ASSERT_TRUE(InPc([&] { return filter.Replace(std::span(&pin, 1)); }));
    ASSERT_TRUE(Send(Host::Attacker, Advert(m_roles.gatewayMac, m_roles.gatewayAddress,
                                            {"lifetime=1800", "mtu=1500",
                                             "slla=" + m_roles.attackerMac, "slla-last"})));
    EXPECT_TRUE(WaitFor([&] { return Refused(filter) == std::uint64_t{kForged}; }, 5s, 10ms))
        << Context();
    const long before = HeardFrom(m_roles.gatewayAddress);
    ASSERT_TRUE(SendRealAdvert());
    // And one of the router's without options: nothing to read, it passes.
    ASSERT_TRUE(Send(Host::Gateway, {"ra", "dev=eth0", "smac=" + m_roles.gatewayMac,
                                     "src=" + m_roles.gatewayAddress, "slla=none"}));
    EXPECT_TRUE(WaitFor([&] { return HeardFrom(m_roles.gatewayAddress) == before + 2; }, 5s, 10ms))
        << Context();
    EXPECT_EQ(Refused(filter), std::uint64_t{kForged});
    EXPECT_FALSE(Shows(Lab(), "ip -6 neigh show " + m_roles.gatewayAddress + " dev eth0",
                       "lladdr " + m_roles.attackerMac))
        << Context();
    ASSERT_TRUE(InPc([&] { return filter.Remove(); }));
}

// A flood of rogue advertisements, 1000 a second for 3 s, while the real
// router sends 10 a second: every rogue one dropped and counted, every real
// one read by the PC.
TEST_F(RouterFilterLab, AFloodIsDroppedAndCountedWhileTheRealRouterPasses) {
    constexpr int kFlood = 3000;
    constexpr int kReal = 30;
    netlink::NftablesRouterFilter filter;
    const RouterPin pin = Pin();
    ASSERT_TRUE(InPc([&] { return filter.Replace(std::span(&pin, 1)); }));
    const long before = HeardFrom(m_roles.gatewayAddress);

    std::vector<std::string> flood{WARDLYN_NDP_FORGE};
    for (std::string word : Advert(m_roles.attackerMac, m_roles.attackerAddress,
                                   {"lifetime=1800", "prefix=2001:db8:66::/64,LA"})) {
        if (word.starts_with("count=")) word = "count=" + std::to_string(kFlood);
        flood.push_back(word);
    }
    flood.emplace_back("rate=1000");
    lab::LabProcess rogue = Lab().Spawn(Host::Attacker, flood);
    lab::LabProcess real =
        Lab().Spawn(Host::Gateway, {WARDLYN_NDP_FORGE, "ra", "dev=eth0",
                                    "smac=" + m_roles.gatewayMac, "src=" + m_roles.gatewayAddress,
                                    "lifetime=1800", "count=" + std::to_string(kReal), "rate=10"});
    ASSERT_TRUE(WaitFor([&] { return rogue.Exited() && real.Exited(); }, 20s, 20ms));
    EXPECT_EQ(rogue.Stop(SIGKILL), 0);
    EXPECT_EQ(real.Stop(SIGKILL), 0);

    EXPECT_TRUE(WaitFor([&] { return Refused(filter) == std::uint64_t{kFlood}; }, 5s, 20ms))
        << Context();
    EXPECT_TRUE(
        WaitFor([&] { return HeardFrom(m_roles.gatewayAddress) == before + kReal; }, 5s, 20ms))
        << Context();
    EXPECT_EQ(HeardFrom(m_roles.attackerAddress), 0);
    EXPECT_TRUE(OnRoutersRoute()) << Context();
    EXPECT_FALSE(Shows(Lab(), "ip -6 route show default", "via " + m_roles.attackerAddress));
    EXPECT_FALSE(Shows(Lab(), "ip -6 addr show dev eth0", "2001:db8:66:"));
    ASSERT_TRUE(InPc([&] { return filter.Remove(); }));
}

}  // namespace
}  // namespace wardlyn

// The protection of the real program on a network as it behaves: a gateway a
// few milliseconds slower than an attacker who answers at once, the entry
// deleted or flushed, the link going down and up, the adapter replugged, the
// network not there yet at start, the default route moving, a router
// replaced, a second uplink. Every scenario runs for `wardlyn --headless` and
// for the window (offscreen); the kernel's table is the judge, watched
// through its own events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "arp/ip_types.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using lab::Host;
using lab::NeighbourEvent;
using ::testing::HasSubstr;
using ::testing::Not;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

enum class Mode { Headless, Window };

std::string ModeName(Mode mode) {
    return mode == Mode::Headless ? "Headless" : "Window";
}

void PrintTo(Mode mode, std::ostream* out) {
    *out << ModeName(mode);
}

// The log in lower case with MACs written "aa:bb:..", however it writes them.
std::string MacsAsColons(std::string text) {
    for (char& c : text) {
        c = c == '-' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The gateway answers ARP this much later than the attacker, as a busy
// router does.
constexpr auto kGatewayDelay = 2ms;

class ProtectionTest : public lab::LabTest {
protected:
    // Skipped here, where the body is not run at all; a skip inside a
    // helper would only return from the helper.
    void SetUp() override { SkipWithoutLab(); }

    void StartLab(Mode mode, lab::LabOptions options = {}) {
        m_mode = mode;
        ASSERT_NO_FATAL_FAILURE(MakeLab(options));
        auto watch = lab::NeighbourWatch::Open(Lab().Ns(Host::Pc));
        ASSERT_TRUE(watch) << watch.error();
        m_watch.emplace(std::move(*watch));
        m_log = ::testing::TempDir() + "wardlyn-scenario-" + std::to_string(::getpid()) + ".log";
        std::remove(m_log.c_str());
        gatewayMac = Lab().MacOf(Host::Gateway);
        attackerMac = Lab().MacOf(Host::Attacker);
        m_started = lab::WatchClock::now();
    }

    void TearDown() override {
        m_wardlyn = {};
        if (!m_log.empty()) std::remove(m_log.c_str());
    }

    lab::NetnsLab& Lab() { return *m_lab; }
    const lab::NeighbourWatch& Watch() const { return *m_watch; }

    void SlowGateway() {
        m_gateway = lab::MakeGatewaySlow(Lab(), kGatewayDelay);
        ASSERT_TRUE(m_gateway) << m_gateway.error();
    }

    void FastAttacker(const std::string& claimedMac = {}) {
        m_attacker = lab::StartFastAttacker(Lab(), claimedMac);
        ASSERT_TRUE(m_attacker) << m_attacker.error();
    }

    void StartWardlyn(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{"env", "QT_QPA_PLATFORM=offscreen", WARDLYN_EXECUTABLE};
        if (m_mode == Mode::Headless) argv.push_back("--headless");
        argv.insert(argv.end(), options.begin(), options.end());
        m_wardlyn = Lab().Spawn(Host::Pc, argv, m_log);
        ASSERT_TRUE(m_wardlyn.Started());
    }

    bool PinnedTo(const std::string& mac, const std::string& ip = lab::kGatewayIp,
                  const std::string& interface = lab::kHostInterface) {
        const auto entry = Lab().NeighbourOf(Host::Pc, ip, interface);
        return entry && entry->state == "PERMANENT" && entry->mac == mac;
    }

    bool EverPinned(const std::string& mac, const std::string& ip = lab::kGatewayIp) const {
        for (const NeighbourEvent& event : Watch().Events()) {
            if (event.PinsTo(ip, mac)) return true;
        }
        return false;
    }

    // Ends the program with signal and waits for it; its exit status.
    int EndWardlyn(int signal) { return m_wardlyn.Stop(signal); }

    bool WardlynRunning() const {
        int status = 0;
        return ::waitpid(m_wardlyn.Pid(), &status, WNOHANG) == 0;
    }

    std::string Log() const { return ReadFile(m_log); }
    // How often the program has said that the PC is protected.
    std::size_t Claims() const {
        const std::string log = Log();
        std::size_t count = 0;
        for (auto at = log.find("Protect your computer!"); at != std::string::npos;
             at = log.find("Protect your computer!", at + 1)) {
            ++count;
        }
        return count;
    }
    std::string Events() const { return lab::Describe(Watch().Events(), m_started); }
    std::string Context() const { return "log:\n" + Log() + "events:\n" + Events(); }

    std::string gatewayMac;
    std::string attackerMac;

private:
    Mode m_mode = Mode::Headless;
    std::optional<lab::NeighbourWatch> m_watch;
    std::string m_log;
    lab::WatchClock::time_point m_started;
    std::expected<lab::LabProcess, std::string> m_gateway;
    std::expected<lab::LabProcess, std::string> m_attacker;
    lab::LabProcess m_wardlyn;
};

// ---- The first resolution ------------------------------------------------

struct RaceCase {
    const char* name;
    bool attacker;           // an attacker answers at once
    const char* claimedMac;  // what the attacker claims as its MAC; its own when empty
    bool goodPinFirst;       // the gateway is already pinned, as at a restart
    bool gatewayPinned;      // else: nothing is pinned
};

void PrintTo(const RaceCase& race, std::ostream* out) {
    *out << race.name;
}

class ResolutionRaceTest : public ProtectionTest,
                           public ::testing::WithParamInterface<std::tuple<Mode, RaceCase>> {};

TEST_P(ResolutionRaceTest, OnlyTheGatewayIsEverPinned) {
    const auto& [mode, race] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode));
    SlowGateway();
    if (race.goodPinFirst) {
        // An earlier run's pin, with the program's mark.
        ASSERT_TRUE(Lab()
                        .RunIn(Host::Pc, std::string("ip neigh replace ") + lab::kGatewayIp +
                                             " lladdr " + gatewayMac +
                                             " dev eth0 nud permanent proto " +
                                             std::to_string(kOwnEntryProtocol))
                        .Succeeded());
    }
    if (race.attacker) FastAttacker(race.claimedMac);

    StartWardlyn();
    if (race.goodPinFirst) {
        // The good pin is never removed for a contested answer.
        std::this_thread::sleep_for(2s);
        EXPECT_TRUE(PinnedTo(gatewayMac)) << Context();
        const auto exposure = lab::ExposureAfter(Watch().Events(), {}, lab::kGatewayIp, gatewayMac);
        EXPECT_FALSE(exposure.unpinned) << Context();
        EXPECT_THAT(MacsAsColons(Log()), HasSubstr("the pin of " + gatewayMac + " is kept"))
            << Context();
        // The kept pin is defended like one of the program's own.
        const lab::LabProcess traffic = lab::StartTraffic(Lab());
        const auto since = lab::WatchClock::now();
        ASSERT_TRUE(lab::DeleteNeighbour(Lab()).Succeeded());
        const auto back = Watch().WaitForEvent(since, 1s, [&](const NeighbourEvent& e) {
            return e.PinsTo(lab::kGatewayIp, gatewayMac);
        });
        EXPECT_TRUE(back) << Context();
        EXPECT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 1s, 20ms)) << Context();
    } else if (race.gatewayPinned) {
        ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
        // The claim follows the write by a moment.
        EXPECT_TRUE(WaitFor([&] { return Claims() > 0; }, 2s, 20ms)) << Context();
    } else {
        // Given the time to ask a few times more.
        std::this_thread::sleep_for(2s);
        EXPECT_THAT(Log(), Not(HasSubstr("Protect your computer!"))) << Context();
        // Said loudly, naming every MAC that answered.
        EXPECT_THAT(MacsAsColons(Log()), HasSubstr(gatewayMac)) << Context();
        EXPECT_THAT(MacsAsColons(Log()), HasSubstr(attackerMac)) << Context();
    }
    EXPECT_FALSE(EverPinned(attackerMac)) << Context();
    for (const char* invalid : {"00:00:00:00:00:00", "ff:ff:ff:ff:ff:ff", "01:00:5e:00:00:01"}) {
        EXPECT_FALSE(EverPinned(invalid)) << Context();
    }
    EXPECT_TRUE(WardlynRunning()) << Context();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ResolutionRaceTest,
    ::testing::Combine(
        ::testing::Values(Mode::Headless, Mode::Window),
        ::testing::Values(RaceCase{"SlowGatewayAlone", false, "", false, true},
                          RaceCase{"FastAttacker", true, "", false, false},
                          RaceCase{"RestartWithAGoodPinUnderAttack", true, "", true, true},
                          RaceCase{"FastAttackerWithZeroMac", true, "zero", false, true},
                          RaceCase{"FastAttackerWithBroadcastMac", true, "broadcast", false, true},
                          RaceCase{"FastAttackerWithMulticastMac", true, "multicast", false,
                                   true})),
    [](const auto& testCase) {
        return ModeName(std::get<0>(testCase.param)) + "_" + std::get<1>(testCase.param).name;
    });

// ---- Network events while pinned ------------------------------------------

struct EventCase {
    const char* name;
    std::function<void(const lab::NetnsLab&)> cause;
};

void PrintTo(const EventCase& event, std::ostream* out) {
    *out << event.name;
}

class NetworkEventTest : public ProtectionTest,
                         public ::testing::WithParamInterface<std::tuple<Mode, EventCase>> {};

// The pin comes back at once after each event, with the attacker answering
// every request and the PC's traffic asking for the gateway every 10 ms.
TEST_P(NetworkEventTest, PinComesBackAtOnceUnderAttack) {
    const auto& [mode, event] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode));
    SlowGateway();
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    FastAttacker();
    const lab::LabProcess traffic = lab::StartTraffic(Lab());

    for (int round = 0; round < 3; ++round) {
        const auto since = lab::WatchClock::now();
        event.cause(Lab());
        // Well before the list's next 3 s rebuild.
        const auto back = Watch().WaitForEvent(since, 1s, [&](const NeighbourEvent& e) {
            return e.PinsTo(lab::kGatewayIp, gatewayMac);
        });
        ASSERT_TRUE(back) << "round " << round << "\n" << Context();
        ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 1s, 20ms)) << Context();
    }
    EXPECT_FALSE(EverPinned(attackerMac)) << Context();
    EXPECT_TRUE(WardlynRunning()) << Context();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, NetworkEventTest,
    ::testing::Combine(
        ::testing::Values(Mode::Headless, Mode::Window),
        ::testing::Values(EventCase{"NeighDel", [](const auto& lab) { lab::DeleteNeighbour(lab); }},
                          EventCase{"FlushNudAll",
                                    [](const auto& lab) { lab::FlushNeighbours(lab); }},
                          EventCase{"LinkDownUp",
                                    [](const auto& lab) {
                                        const auto bounced = lab::BounceLink(lab);
                                        ASSERT_TRUE(bounced) << bounced.error();
                                    }},
                          EventCase{"ReplugAdapter",
                                    [](const auto& lab) {
                                        const auto replugged = lab::ReplugPcAdapter(lab);
                                        ASSERT_TRUE(replugged) << replugged.error();
                                    }})),
    [](const auto& testCase) {
        return ModeName(std::get<0>(testCase.param)) + "_" + std::get<1>(testCase.param).name;
    });

// ---- Floods while pinned ---------------------------------------------------

class FloodTest : public ProtectionTest, public ::testing::WithParamInterface<Mode> {
protected:
    void PinThenFlood(bool distinctMacs) {
        SlowGateway();
        StartWardlyn();
        ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
        m_flood = lab::StartResponder(Lab(), Host::Attacker,
                                      {.ip = lab::kGatewayIp,
                                       .silent = true,
                                       .floodRate = 20000,
                                       .floodTarget = lab::kPcIp,
                                       .distinctMacs = distinctMacs});
        ASSERT_TRUE(m_flood) << m_flood.error();
    }

    std::size_t LogLines() const {
        const std::string log = Log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

private:
    std::expected<lab::LabProcess, std::string> m_flood;
};

// Forged replies are seen, named once, and cost the log a line or two.
TEST_P(FloodTest, AttackerIsReportedSparingly) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam()));
    PinThenFlood(false);
    const std::size_t before = LogLines();

    // Counted between the list's 3 s rebuilds: named within two of them.
    EXPECT_TRUE(WaitFor([&] { return MacsAsColons(Log()).find(attackerMac) != std::string::npos; },
                        8s, 100ms))
        << Context();
    EXPECT_TRUE(PinnedTo(gatewayMac)) << Context();
    EXPECT_LE(LogLines() - before, 3u) << Context();
}

// Ever-new MACs neither stall the program nor fill its log: an event is
// still answered at once.
TEST_P(FloodTest, FloodOfDistinctMacsDoesNotStallTheProgram) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam()));
    PinThenFlood(true);
    std::this_thread::sleep_for(1s);
    const std::size_t before = LogLines();

    const auto since = lab::WatchClock::now();
    ASSERT_TRUE(lab::DeleteNeighbour(Lab()).Succeeded());
    EXPECT_TRUE(Watch().WaitForEvent(since, 1s, [&](const NeighbourEvent& e) {
        return e.PinsTo(lab::kGatewayIp, gatewayMac);
    })) << Context();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(PinnedTo(gatewayMac)) << Context();
    EXPECT_LE(LogLines() - before, 6u) << Context();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FloodTest, ::testing::Values(Mode::Headless, Mode::Window),
                         [](const auto& testCase) { return ModeName(testCase.param); });

// ---- The network changes ---------------------------------------------------

class NetworkChangeTest : public ProtectionTest, public ::testing::WithParamInterface<Mode> {};

// Started at boot or resume, before the link and the default route exist.
TEST_P(NetworkChangeTest, ColdStartPinsOnceTheNetworkComesUp) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam(), {.defaultRoute = false}));
    SlowGateway();
    ASSERT_TRUE(lab::SetLink(Lab(), Host::Pc, false).Succeeded());
    StartWardlyn();
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(lab::SetLink(Lab(), Host::Pc, true).Succeeded());
    ASSERT_TRUE(lab::MoveDefaultRoute(Lab(), lab::kGatewayIp).Succeeded());
    EXPECT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    EXPECT_TRUE(WardlynRunning()) << Context();
}

// DHCP or a new network: the default route goes through another router.
TEST_P(NetworkChangeTest, FollowsTheDefaultRouteToAnotherGateway) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam(), {.secondGateway = lab::SecondGateway::SameLink}));
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();

    ASSERT_TRUE(lab::MoveDefaultRoute(Lab(), lab::kSecondGatewayIp).Succeeded());
    const std::string secondMac = Lab().MacOf(Host::SecondGateway);
    EXPECT_TRUE(WaitFor([&] { return PinnedTo(secondMac, lab::kSecondGatewayIp); }, 5s, 20ms))
        << Context();
    // The old gateway's pin is lifted, as 取消保护 does: dynamic, same MAC.
    const auto old = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
    EXPECT_TRUE(!old || old->state != "PERMANENT") << Context();
}

// The new gateway's address is claimed by an attacker who answers at once:
// the old pin is lifted all the same, and the attacker is never pinned.
TEST_P(NetworkChangeTest, NewGatewayClaimedByAnAttackerIsNotPinned) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam(), {.secondGateway = lab::SecondGateway::SameLink}));
    auto secondGateway = lab::MakeGatewaySlow(Lab(), kGatewayDelay, Host::SecondGateway);
    ASSERT_TRUE(secondGateway) << secondGateway.error();
    auto attacker = lab::StartResponder(Lab(), Host::Attacker, {.ip = lab::kSecondGatewayIp});
    ASSERT_TRUE(attacker) << attacker.error();
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    const std::size_t claims = Claims();

    ASSERT_TRUE(lab::MoveDefaultRoute(Lab(), lab::kSecondGatewayIp).Succeeded());
    EXPECT_TRUE(WaitFor([&] { return !PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(EverPinned(attackerMac, lab::kSecondGatewayIp)) << Context();
    EXPECT_EQ(Claims(), claims) << "\"Protect your computer!\" after a contested answer\n"
                                << Context();
    EXPECT_THAT(MacsAsColons(Log()), HasSubstr(attackerMac)) << Context();
}

// The kernel routes through the second uplink (lower metric): that gateway
// is the one to pin, not the first adapter's.
TEST_P(NetworkChangeTest, PinsTheGatewayTheKernelRoutesThrough) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam(), {.secondGateway = lab::SecondGateway::OwnLink}));
    FastAttacker();  // on the first uplink's segment, claiming its gateway
    StartWardlyn();
    const std::string uplinkMac = Lab().MacOf(Host::SecondGateway);
    EXPECT_TRUE(
        WaitFor([&] { return PinnedTo(uplinkMac, lab::kUplinkGatewayIp, lab::kUplinkInterface); },
                5s, 20ms))
        << Context();
    EXPECT_FALSE(PinnedTo(gatewayMac)) << Context();
}

// A default route through a nexthop object names its gateway only there.
TEST_P(NetworkChangeTest, FindsTheGatewayBehindANexthopObject) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam()));
    ASSERT_TRUE(lab::RouteThroughNexthop(Lab()).Succeeded());
    StartWardlyn();
    EXPECT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
}

// A full-tunnel VPN: the outside goes through a tun device that has no
// neighbours, and every packet of the tunnel through the LAN's gateway. That
// gateway is protected and the state says so, before and after the tunnel
// comes up.
TEST_P(NetworkChangeTest, ProtectsTheLanGatewayBehindAFullTunnelVpn) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam()));
    auto tunnel = lab::StartVpnTunnel(Lab());
    ASSERT_TRUE(tunnel) << tunnel.error();
    StartWardlyn();
    EXPECT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    // The state line follows the write by a moment.
    EXPECT_TRUE(
        WaitFor([&] { return Log().find("bound: 192.0.2.1") != std::string::npos; }, 2s, 20ms))
        << Context();
    EXPECT_THAT(Log(), Not(HasSubstr("no gateway"))) << Context();

    // The client reconnects: the tunnel's route goes and comes back.
    ASSERT_TRUE(Lab().RunIn(Host::Pc, "ip route del default dev tun0").Succeeded());
    ASSERT_TRUE(Lab().RunIn(Host::Pc, "ip route add default dev tun0 metric 50").Succeeded());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(PinnedTo(gatewayMac)) << Context();
    EXPECT_THAT(Log(), Not(HasSubstr("no gateway"))) << Context();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, NetworkChangeTest,
                         ::testing::Values(Mode::Headless, Mode::Window),
                         [](const auto& testCase) { return ModeName(testCase.param); });

// ---- Every next hop of the default traffic ----------------------------------

struct NextHopCase {
    const char* name;
    const char* routes;  // how the PC's default traffic is spread
};

class NextHopTest : public ProtectionTest,
                    public ::testing::WithParamInterface<std::tuple<Mode, NextHopCase>> {};

// Both routers carry default traffic; an attacker who claims the second
// one, answering at once, never gets into its entry, and the program's end
// lifts both pins.
TEST_P(NextHopTest, EveryNextHopIsPinnedAndLiftedAtTheEnd) {
    const auto& [mode, hops] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode, {.secondGateway = lab::SecondGateway::SameLink}));
    ASSERT_TRUE(Lab().RunIn(Host::Pc, hops.routes).Succeeded());
    auto secondGateway = lab::MakeGatewaySlow(Lab(), kGatewayDelay, Host::SecondGateway);
    ASSERT_TRUE(secondGateway) << secondGateway.error();
    const std::string secondMac = Lab().MacOf(Host::SecondGateway);
    StartWardlyn();
    EXPECT_TRUE(
        WaitFor([&] { return PinnedTo(gatewayMac) && PinnedTo(secondMac, lab::kSecondGatewayIp); },
                5s, 20ms))
        << Context();

    auto attacker = lab::StartResponder(Lab(), Host::Attacker, {.ip = lab::kSecondGatewayIp});
    ASSERT_TRUE(attacker) << attacker.error();
    const lab::LabProcess traffic = lab::StartTraffic(Lab(), lab::kSecondGatewayIp);
    ASSERT_TRUE(lab::DeleteNeighbour(Lab(), lab::kSecondGatewayIp).Succeeded());
    EXPECT_TRUE(WaitFor([&] { return PinnedTo(secondMac, lab::kSecondGatewayIp); }, 1s, 20ms))
        << Context();
    EXPECT_FALSE(EverPinned(attackerMac, lab::kSecondGatewayIp)) << Context();

    EXPECT_TRUE(WIFEXITED(EndWardlyn(SIGTERM)));
    EXPECT_FALSE(PinnedTo(gatewayMac)) << Context();
    EXPECT_FALSE(PinnedTo(secondMac, lab::kSecondGatewayIp)) << Context();
}

// The second router answers no ARP: asking for it takes the program's
// three seconds of requests, during which the loop goes on, so the gateway's
// pin, removed meanwhile, is back at once. A multipath route hashes the
// kernel's own lookup onto either router, differently from boot to boot:
// when it names the silent one, the router that answers is pinned all the
// same.
TEST_P(NextHopTest, ASilentNextHopHoldsNothingUp) {
    const auto& [mode, hops] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode, {.secondGateway = lab::SecondGateway::SameLink}));
    ASSERT_TRUE(Lab().RunIn(Host::Pc, hops.routes).Succeeded());
    ASSERT_TRUE(lab::SilenceKernelArp(Lab(), Host::SecondGateway).Succeeded());
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 5ms)) << Context();
    // The second router is being asked now.
    ASSERT_TRUE(lab::DeleteNeighbour(Lab(), lab::kGatewayIp).Succeeded());
    EXPECT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 1s, 5ms))
        << "the gateway's pin waited for the silent router's answer\n"
        << Context();
    EXPECT_FALSE(PinnedTo(Lab().MacOf(Host::SecondGateway), lab::kSecondGatewayIp));
    EXPECT_TRUE(WardlynRunning()) << Context();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, NextHopTest,
    ::testing::Combine(
        ::testing::Values(Mode::Headless, Mode::Window),
        ::testing::Values(NextHopCase{"Multipath",
                                      "ip route replace default nexthop via 192.0.2.1 dev eth0 "
                                      "nexthop via 192.0.2.2 dev eth0"},
                          NextHopCase{"EqualMetrics",
                                      "ip route append default via 192.0.2.2 dev eth0"})),
    [](const auto& testCase) {
        return ModeName(std::get<0>(testCase.param)) + "_" + std::get<1>(testCase.param).name;
    });

// ---- A gateway whose MAC changes ----------------------------------------------

// One rule for a gateway's MAC that changes, which neither cuts the PC off
// nor hands the pin over: the pin moves only when its owner has sent nothing
// for 30 s while one new MAC answers alone.
struct MacChangeCase {
    const char* name;
    bool routerReplaced;  // else the real gateway stays, slow or ARP-silent, with an attacker
    bool bounce;          // the PC's link goes down and up (Wi-Fi deauthentication does it)
    std::chrono::microseconds gatewayDelay;  // how late the gateway answers ARP, once pinned
    bool gatewaySilent;                      // it answers no ARP at all, once pinned
};

void PrintTo(const MacChangeCase& change, std::ostream* out) {
    *out << change.name;
}

class MacChangeTest : public ProtectionTest,
                      public ::testing::WithParamInterface<std::tuple<Mode, MacChangeCase>> {};

TEST_P(MacChangeTest, ThePinMovesOnlyWhenItsOwnerIsGone) {
    const auto& [mode, change] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode));
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    // The PC's ordinary traffic, as any PC has it.
    const lab::LabProcess traffic = lab::StartTraffic(Lab());

    const std::string newMac = "02:00:5e:10:20:30";
    std::expected<lab::LabProcess, std::string> gateway;
    if (change.routerReplaced) {
        // A new router behind the switch, at the same address.
        ASSERT_TRUE(lab::ChangeMac(Lab(), Host::Gateway, newMac).Succeeded());
    } else {
        if (change.gatewaySilent) {
            ASSERT_TRUE(lab::SilenceKernelArp(Lab(), Host::Gateway).Succeeded());
        } else {
            gateway = lab::MakeGatewaySlow(Lab(), change.gatewayDelay);
            ASSERT_TRUE(gateway) << gateway.error();
        }
        FastAttacker();
    }
    if (change.bounce) {
        ASSERT_TRUE(lab::BounceLink(Lab())) << Context();
    }

    if (change.routerReplaced) {
        EXPECT_TRUE(WaitFor([&] { return PinnedTo(newMac); }, 60s, 100ms)) << Context();
        // The report follows the write by a moment.
        EXPECT_TRUE(WaitFor(
            [&] { return MacsAsColons(Log()).find("changed its mac") != std::string::npos; }, 2s,
            20ms))
            << Context();
        EXPECT_TRUE(Lab()
                        .RunIn(Host::Pc, std::string("ping -c 2 -i 0.2 -W 1 ") + lab::kGatewayIp +
                                             " >/dev/null")
                        .Succeeded())
            << Context();
    } else {
        // Past the 30 s in which a silent owner would be given up.
        std::this_thread::sleep_for(40s);
        EXPECT_FALSE(EverPinned(attackerMac)) << Context();
        EXPECT_TRUE(PinnedTo(gatewayMac)) << Context();
    }
    EXPECT_TRUE(WardlynRunning()) << Context();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MacChangeTest,
    ::testing::Combine(
        ::testing::Values(Mode::Headless, Mode::Window),
        ::testing::Values(MacChangeCase{"RouterReplacedBehindTheSwitch", true, false, {}, false},
                          MacChangeCase{"RouterReplacedWhileTheLinkWasDown", true, true, {}, false},
                          MacChangeCase{"BounceWithAnArpSilentGateway", false, true, {}, true},
                          MacChangeCase{"BounceWithAGateway80msLate", false, true, 80ms, false})),
    [](const auto& testCase) {
        return ModeName(std::get<0>(testCase.param)) + "_" + std::get<1>(testCase.param).name;
    });

// ---- An attacker who answers second ---------------------------------------------

// The gateway answers 1 ms late and the PC has traffic; the attacker answers
// the requests it hears some milliseconds after the gateway: every one, or as
// an attacker that adapts would, only an asker's retries (the second and
// third request of a resolution) or only broadcasts. Without the program the
// kernel asks the gateway's MAC by unicast, which the attacker never hears:
// the program must not make it worse by asking everyone. With a remembered or
// a declared MAC the attacker's MAC never enters the entry.
struct SecondCase {
    const char* name;
    std::chrono::microseconds after;  // the attacker's answer after the gateway's
    enum Knowledge { None, Remembered, Declared } knowledge;
    enum Answers { Every, RetriesOnly, BroadcastsOnly } answers = Every;
};

void PrintTo(const SecondCase& second, std::ostream* out) {
    *out << second.name;
}

class AnswersSecondTest : public ProtectionTest,
                          public ::testing::WithParamInterface<std::tuple<Mode, SecondCase>> {};

TEST_P(AnswersSecondTest, NeverWorseThanNoProgram) {
    const auto& [mode, second] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode));
    constexpr auto kGatewayLate = 1ms;
    auto gateway = lab::MakeGatewaySlow(Lab(), kGatewayLate);
    ASSERT_TRUE(gateway) << gateway.error();
    auto attacker =
        lab::StartResponder(Lab(), Host::Attacker,
                            {.ip = lab::kGatewayIp,
                             .delayUs = (kGatewayLate + second.after).count(),
                             .retriesOnly = second.answers == SecondCase::RetriesOnly,
                             .broadcastsOnly = second.answers == SecondCase::BroadcastsOnly});
    ASSERT_TRUE(attacker) << attacker.error();
    const lab::LabProcess traffic = lab::StartTraffic(Lab());
    std::this_thread::sleep_for(1s);

    const auto held = [&](lab::WatchClock::time_point from) {
        const auto entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
        const bool atStart = entry && entry->mac == attackerMac;
        std::this_thread::sleep_for(10s);
        return lab::TimeHeldBy(Watch().Events(), from, lab::WatchClock::now(), lab::kGatewayIp,
                               attackerMac, atStart);
    };
    const auto without = held(lab::WatchClock::now());

    std::vector<std::string> options;
    if (second.knowledge == SecondCase::Remembered) {
        const std::string folder = Lab().StateFolder() + "/wardlyn";
        ASSERT_TRUE(Lab()
                        .RunIn(Host::Pc, "mkdir -p " + lab::ShellQuote(folder) + " && echo " +
                                             lab::kGatewayIp + " " + gatewayMac +
                                             // Earned over an earlier day: three lone
                                             // answers two hours apart, none rival.
                                             " corroborated $(($(date +%s) - 14400))"
                                             " $(($(date +%s) - 60)) 3 0 > " +
                                             lab::ShellQuote(folder + "/gateways"))
                        .Succeeded());
    } else if (second.knowledge == SecondCase::Declared) {
        options = {"--gateway-mac", std::string(lab::kGatewayIp) + "=" + gatewayMac};
    }
    const auto started = lab::WatchClock::now();
    StartWardlyn(options);
    const auto with = held(started);

    const auto ms = [](std::chrono::nanoseconds time) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    };
    RecordProperty("poisoned_ms_without", std::to_string(ms(without)));
    RecordProperty("poisoned_ms_with", std::to_string(ms(with)));
    EXPECT_LE(ms(with), ms(without)) << "without the program " << ms(without) << " ms\n"
                                     << Context();
    if (second.knowledge != SecondCase::None) {
        EXPECT_TRUE(PinnedTo(gatewayMac)) << Context();
        // An attacker's MAC that the kernel took before the program started
        // stays until its first pin, a few milliseconds later: from that pin
        // on, the attacker never gets in.
        const std::vector<lab::NeighbourEvent> events = Watch().Events();
        const auto pin = std::find_if(events.begin(), events.end(), [&](const auto& event) {
            return event.time >= started && event.PinsTo(lab::kGatewayIp, gatewayMac);
        });
        ASSERT_NE(pin, events.end()) << Context();
        EXPECT_EQ(ms(lab::TimeHeldBy(events, pin->time, lab::WatchClock::now(), lab::kGatewayIp,
                                     attackerMac, false)),
                  0)
            << Context();
    }
    EXPECT_FALSE(EverPinned(attackerMac)) << Context();
    EXPECT_TRUE(WardlynRunning()) << Context();
}

// A MAC is declared to --headless (the service) only.
std::vector<std::tuple<Mode, SecondCase>> SecondCases() {
    using enum SecondCase::Knowledge;
    using enum SecondCase::Answers;
    const SecondCase cases[] = {
        {"OneMsLate", 1ms, None},
        {"TenMsLate", 10ms, None},
        {"FortyMsLate", 40ms, None},
        {"TenMsLateRemembered", 10ms, Remembered},
        {"TenMsLateDeclared", 10ms, Declared},
        {"RetriesOnly", 1ms, None, RetriesOnly},
        {"RetriesOnlyRemembered", 1ms, Remembered, RetriesOnly},
        {"RetriesOnlyDeclared", 1ms, Declared, RetriesOnly},
        {"BroadcastsOnly", 1ms, None, BroadcastsOnly},
        {"BroadcastsOnlyRemembered", 1ms, Remembered, BroadcastsOnly},
        {"BroadcastsOnlyDeclared", 1ms, Declared, BroadcastsOnly},
    };
    std::vector<std::tuple<Mode, SecondCase>> rows;
    for (const Mode mode : {Mode::Headless, Mode::Window}) {
        for (const SecondCase& second : cases) {
            if (mode == Mode::Window && second.knowledge == SecondCase::Declared) continue;
            rows.emplace_back(mode, second);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AnswersSecondTest, ::testing::ValuesIn(SecondCases()),
                         [](const auto& testCase) {
                             return ModeName(std::get<0>(testCase.param)) + "_" +
                                    std::get<1>(testCase.param).name;
                         });

// ---- The loop never waits for the network ---------------------------------------

class WhileAskingTest : public ProtectionTest, public ::testing::WithParamInterface<Mode> {};

// The gateway is pinned, then falls silent; each link bounce puts the known
// pin back and asks the gateway, three requests a second apart that nobody
// answers. The pin is removed in the middle of that: it is back as soon as
// the kernel says it went, not when the asking ends.
TEST_P(WhileAskingTest, RemovedPinIsBackWhileTheGatewayIsAsked) {
    const Mode mode = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode));
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    ASSERT_TRUE(lab::SilenceKernelArp(Lab(), Host::Gateway).Succeeded());

    const int rounds = mode == Mode::Headless ? 20 : 5;
    std::vector<double> unpinnedMs;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(lab::BounceLink(Lab())) << Context();
        ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 2s, 5ms)) << Context();
        std::this_thread::sleep_for(300ms);  // the gateway is being asked
        const auto removed = lab::WatchClock::now();
        ASSERT_TRUE(lab::DeleteNeighbour(Lab()).Succeeded());
        ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 1ms)) << Context();
        const auto exposure =
            lab::ExposureAfter(Watch().Events(), removed, lab::kGatewayIp, gatewayMac);
        ASSERT_TRUE(exposure.restored) << Context();
        unpinnedMs.push_back(std::chrono::duration<double, std::milli>(*exposure.unpinned).count());
        std::this_thread::sleep_for(3s);  // the asking ends
    }
    std::sort(unpinnedMs.begin(), unpinnedMs.end());
    const double median = unpinnedMs[unpinnedMs.size() / 2];
    const double worst = unpinnedMs.back();
    RecordProperty("unpinned_median_ms", std::to_string(median));
    RecordProperty("unpinned_worst_ms", std::to_string(worst));
    std::printf("removed during asking, %d rounds: back after a median %.3f ms, worst %.3f ms\n",
                rounds, median, worst);
    // Far inside the asking's three seconds: nothing waited for it.
    EXPECT_LT(worst, 1000.0) << Context();
    EXPECT_TRUE(WardlynRunning()) << Context();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WhileAskingTest,
                         ::testing::Values(Mode::Headless, Mode::Window),
                         [](const auto& testCase) { return ModeName(testCase.param); });

// ---- Entries that are not ours -------------------------------------------------

// An administrator's entries in the PC's table: a printer's permanent entry
// and a noarp one.
constexpr const char* kPrinterIp = "192.0.2.50";
constexpr const char* kNoArpIp = "192.0.2.51";

bool AddAdministratorsEntries(const lab::NetnsLab& lab) {
    const std::string dev = std::string(" dev ") + lab::kHostInterface;
    return lab
        .RunIn(Host::Pc, std::string("ip neigh add ") + kPrinterIp +
                             " lladdr 02:00:00:00:00:50 nud permanent" + dev + " && ip neigh add " +
                             kNoArpIp + " lladdr 02:00:00:00:00:51 nud noarp" + dev)
        .Succeeded();
}

struct EndCase {
    const char* name;
    int signal;
};

class OwnEntriesTest : public ProtectionTest,
                       public ::testing::WithParamInterface<std::tuple<Mode, EndCase>> {
protected:
    bool AdministratorsEntriesStand() {
        const auto printer = Lab().NeighbourOf(Host::Pc, kPrinterIp);
        const auto noArp = Lab().NeighbourOf(Host::Pc, kNoArpIp);
        return printer && printer->state == "PERMANENT" && noArp && noArp->state == "NOARP";
    }
};

// The program deletes and lifts only what it wrote: an administrator's
// entries survive its start, a re-pin and its end, whichever signal ends it
// (an ssh hang-up, Ctrl-backslash), and its own pin goes at each end.
TEST_P(OwnEntriesTest, AdministratorsEntriesStayAndOurPinGoesAtTheEnd) {
    const auto& [mode, end] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab(mode));
    ASSERT_TRUE(AddAdministratorsEntries(Lab()));
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    EXPECT_TRUE(AdministratorsEntriesStand()) << "after the start\n" << Context();

    ASSERT_TRUE(lab::DeleteNeighbour(Lab()).Succeeded());
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 1s, 20ms)) << Context();
    EXPECT_TRUE(AdministratorsEntriesStand()) << "after a re-pin\n" << Context();

    const int status = EndWardlyn(end.signal);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by its signal, not by its own hand: " << status;
    EXPECT_FALSE(PinnedTo(gatewayMac)) << Context();
    EXPECT_TRUE(AdministratorsEntriesStand()) << "after the end\n" << Context();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OwnEntriesTest,
                         ::testing::Values(std::tuple(Mode::Headless, EndCase{"Sigterm", SIGTERM}),
                                           std::tuple(Mode::Headless, EndCase{"Sighup", SIGHUP}),
                                           std::tuple(Mode::Headless, EndCase{"Sigquit", SIGQUIT}),
                                           std::tuple(Mode::Window, EndCase{"Sigterm", SIGTERM}),
                                           std::tuple(Mode::Window, EndCase{"Sigquit", SIGQUIT})),
                         [](const auto& testCase) {
                             return ModeName(std::get<0>(testCase.param)) + "_" +
                                    std::get<1>(testCase.param).name;
                         });

class AdministratorsPinTest : public ProtectionTest, public ::testing::WithParamInterface<Mode> {};

// An administrator pinned the gateway: the program takes that pin as it is,
// even against an attacker who answers first, and leaves it in place at its
// end and at `wardlyn --unpin`.
TEST_P(AdministratorsPinTest, OutlivesTheProgramAndUnpin) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam()));
    ASSERT_TRUE(Lab()
                    .RunIn(Host::Pc, std::string("ip neigh replace ") + lab::kGatewayIp +
                                         " lladdr " + gatewayMac + " nud permanent dev " +
                                         lab::kHostInterface)
                    .Succeeded());
    FastAttacker();
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return Claims() > 0; }, 5s, 20ms)) << Context();
    // The attacker's answer can be seen before the program has said what it found.
    EXPECT_TRUE(WaitFor([&] { return Log().find("the administrator's pin") != std::string::npos; },
                        5s, 20ms))
        << Context();

    EXPECT_TRUE(WIFEXITED(EndWardlyn(SIGTERM)));
    EXPECT_TRUE(PinnedTo(gatewayMac)) << "after the end\n" << Context();
    const auto unpinned = Lab().RunIn(Host::Pc, std::string(WARDLYN_EXECUTABLE) + " --unpin 2>&1");
    EXPECT_TRUE(unpinned.Succeeded()) << unpinned.output;
    EXPECT_TRUE(PinnedTo(gatewayMac)) << "after --unpin\n" << unpinned.output;
    EXPECT_FALSE(EverPinned(attackerMac)) << Context();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AdministratorsPinTest,
                         ::testing::Values(Mode::Headless, Mode::Window),
                         [](const auto& testCase) { return ModeName(testCase.param); });

class PinAfterOursTest : public ProtectionTest, public ::testing::WithParamInterface<Mode> {
protected:
    bool PinByHand() {
        return Lab()
            .RunIn(Host::Pc, std::string("ip neigh replace ") + lab::kGatewayIp + " lladdr " +
                                 gatewayMac + " nud permanent dev " + lab::kHostInterface)
            .Succeeded();
    }
    lab::CommandResult Unpin() {
        return Lab().RunIn(Host::Pc, std::string(WARDLYN_EXECUTABLE) + " --unpin 2>&1");
    }
};

// The program's own pin, lifted at its end, leaves an entry the kernel owns
// again: the administrator who then pins the gateway by hand (the manual
// defence) gets a pin of their own, which `wardlyn --unpin` and the next
// run's end leave in place. The kernel keeps an entry's protocol when a
// write gives none, so any mark left on the dynamic entry would pass to it.
TEST_P(PinAfterOursTest, AdministratorsPinAfterOursOutlivesUnpinAndTheNextEnd) {
    ASSERT_NO_FATAL_FAILURE(StartLab(GetParam()));
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    ASSERT_TRUE(WIFEXITED(EndWardlyn(SIGTERM)));
    ASSERT_FALSE(PinnedTo(gatewayMac)) << Context();
    const auto given = Lab().RunIn(Host::Pc, std::string("ip neigh show ") + lab::kGatewayIp);
    EXPECT_THAT(given.output, Not(HasSubstr("proto"))) << given.output;

    ASSERT_TRUE(PinByHand());
    auto unpinned = Unpin();
    EXPECT_TRUE(unpinned.Succeeded()) << unpinned.output;
    EXPECT_TRUE(PinnedTo(gatewayMac)) << "after --unpin\n" << unpinned.output;

    StartWardlyn();
    EXPECT_TRUE(WaitFor([&] { return Log().find("the administrator's pin") != std::string::npos; },
                        5s, 20ms))
        << Context();
    EXPECT_TRUE(WIFEXITED(EndWardlyn(SIGTERM)));
    EXPECT_TRUE(PinnedTo(gatewayMac)) << "after the next end\n" << Context();
    unpinned = Unpin();
    EXPECT_TRUE(unpinned.Succeeded()) << unpinned.output;
    EXPECT_TRUE(PinnedTo(gatewayMac)) << "after the second --unpin\n" << unpinned.output;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PinAfterOursTest,
                         ::testing::Values(Mode::Headless, Mode::Window),
                         [](const auto& testCase) { return ModeName(testCase.param); });

// A killed program's pin is lifted by `wardlyn --unpin` (the service's
// ExecStopPost) also when the default route went first, as it does with
// the link at a shutdown.
TEST_F(ProtectionTest, UnpinLiftsAKilledProgramsPinWithoutADefaultRoute) {
    ASSERT_NO_FATAL_FAILURE(StartLab(Mode::Headless));
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 5s, 20ms)) << Context();
    EndWardlyn(SIGKILL);
    ASSERT_TRUE(PinnedTo(gatewayMac));
    ASSERT_TRUE(Lab().RunIn(Host::Pc, "ip route del default").Succeeded());

    const auto unpinned = Lab().RunIn(Host::Pc, std::string(WARDLYN_EXECUTABLE) + " --unpin 2>&1");
    EXPECT_TRUE(unpinned.Succeeded()) << unpinned.output;
    EXPECT_THAT(unpinned.output, HasSubstr("Lifted the pin of 192.0.2.1"));
    const auto entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->state, "PERMANENT");
    EXPECT_EQ(entry->mac, gatewayMac);
}

}  // namespace
}  // namespace wardlyn

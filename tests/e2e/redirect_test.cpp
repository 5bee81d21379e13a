// A forged ICMP redirect walks around the pin: "for 10.98.0.1 use me", in
// the gateway's name and quoting a flow of the PC's, moves that traffic to
// the attacker while the gateway's entry stays pinned. Without the program
// the PC's kernel takes it; with it, the kernel's rule of ours refuses it on
// the protected interface, counts it, and the program tells it. A redirect
// the kernel took before the start is forgotten when the protection
// begins, and the rule goes with the program.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/test_files.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using lab::Host;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

constexpr int kForged = 5;

enum class Mode { Headless, Window };

class RedirectTest : public lab::LabTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        m_log = ::testing::TempDir() + "wardlyn-redirect-" + std::to_string(::getpid()) + ".log";
        std::remove(m_log.c_str());
        auto flow = lab::StartRedirectableFlow(Lab());
        ASSERT_TRUE(flow) << flow.error();
        m_flow = std::move(*flow);
    }

    void TearDown() override {
        m_wardlyn = {};
        m_flow = {};
        if (!m_log.empty()) std::remove(m_log.c_str());
    }

    lab::NetnsLab& Lab() { return *m_lab; }

    bool PinnedToGateway() {
        const auto entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && entry->state == "PERMANENT" && entry->mac == Lab().MacOf(Host::Gateway);
    }

    bool TableThere(const char* family) {
        return Lab()
            .RunIn(Host::Pc, std::string("nft list table ") + family + " wardlyn >/dev/null 2>&1")
            .Succeeded();
    }

    // The redirects our rule counted, none when it is not there.
    std::optional<long> RefusedInKernel() {
        const std::string listing = Lab().RunIn(Host::Pc, "nft list table ip wardlyn").output;
        std::smatch match;
        static const std::regex counter("icmp type redirect counter packets ([0-9]+)");
        if (!std::regex_search(listing, match, counter)) return std::nullopt;
        return std::stol(match[1]);
    }

    bool OnGatewaysRoute() {
        return lab::RoutedVia(Lab(), lab::kGatewayIp) && !lab::RouteRedirected(Lab());
    }

    std::string Context() {
        return "route: " + lab::RouteTo(Lab()) + "\nrules:\n" +
               Lab().RunIn(Host::Pc, "nft list ruleset").output + "log:\n" + ReadFile(m_log);
    }

    std::string m_log;
    lab::LabProcess m_flow;
    lab::LabProcess m_wardlyn;
};

TEST_P(RedirectTest, AForgedRedirectMovesTheRouteWithoutTheProgramAndNeverWithIt) {
    ASSERT_TRUE(OnGatewaysRoute()) << Context();

    // Without the program the kernel takes the forged redirect: the pin
    // would not see the traffic leave.
    const auto forged = lab::ForgeRedirect(Lab(), kForged);
    ASSERT_TRUE(forged) << forged.error();
    ASSERT_TRUE(WaitFor([&] { return lab::RoutedVia(Lab(), lab::kAttackerIp); }, 5s, 10ms))
        << "the lab must show the redirect it guards against\n"
        << Context();
    RecordProperty("route_without", lab::RouteTo(Lab()));
    EXPECT_TRUE(lab::RouteRedirected(Lab())) << Context();

    // The start forgets what was learned before.
    std::vector<std::string> argv{"env", "QT_QPA_PLATFORM=offscreen", WARDLYN_EXECUTABLE};
    if (GetParam() == Mode::Headless) argv.emplace_back("--headless");
    m_wardlyn = Lab().Spawn(Host::Pc, argv, m_log);
    ASSERT_TRUE(m_wardlyn.Started());
    ASSERT_TRUE(WaitFor([&] { return PinnedToGateway(); }, 10s, 20ms)) << Context();
    EXPECT_TRUE(WaitFor([&] { return TableThere("ip"); }, 5s, 20ms)) << Context();
    EXPECT_TRUE(WaitFor([&] { return OnGatewaysRoute(); }, 5s, 20ms))
        << "a redirect learned before the start still moves the traffic\n"
        << Context();
    EXPECT_EQ(RefusedInKernel(), 0) << Context();

    // While protected, every forged redirect is refused and counted.
    const auto again = lab::ForgeRedirect(Lab(), kForged);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(WaitFor([&] { return RefusedInKernel() == kForged; }, 5s, 10ms)) << Context();
    EXPECT_TRUE(OnGatewaysRoute()) << Context();
    RecordProperty("route_with", lab::RouteTo(Lab()));
    EXPECT_TRUE(PinnedToGateway()) << Context();
    // Told on the program's tick.
    const std::string told = "Refused " + std::to_string(kForged) + " ICMP redirects on eth0";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(m_log).find(told) != std::string::npos; }, 10s, 50ms))
        << Context();

    // The rules go with the program.
    EXPECT_EQ(m_wardlyn.Stop(SIGTERM), 0) << Context();
    EXPECT_FALSE(TableThere("ip")) << Context();
    EXPECT_FALSE(TableThere("arp")) << Context();
}

// A killed program leaves its rules to `wardlyn --unpin` (the service's
// ExecStopPost and its OnFailure unit): they refuse meanwhile, and go with it.
TEST_F(RedirectTest, AKilledProgramsRuleRefusesUntilUnpinTakesIt) {
    m_wardlyn = Lab().Spawn(Host::Pc, {WARDLYN_EXECUTABLE, "--headless"}, m_log);
    ASSERT_TRUE(m_wardlyn.Started());
    ASSERT_TRUE(WaitFor([&] { return TableThere("ip"); }, 10s, 20ms)) << Context();
    m_wardlyn.Stop(SIGKILL);

    ASSERT_TRUE(lab::ForgeRedirect(Lab(), kForged));
    EXPECT_TRUE(WaitFor([&] { return RefusedInKernel() == kForged; }, 5s, 10ms)) << Context();
    EXPECT_TRUE(OnGatewaysRoute()) << Context();

    const auto unpinned = Lab().RunIn(Host::Pc, std::string(WARDLYN_EXECUTABLE) + " --unpin 2>&1");
    EXPECT_TRUE(unpinned.Succeeded()) << unpinned.output;
    EXPECT_FALSE(TableThere("ip")) << Context();
    EXPECT_FALSE(TableThere("arp")) << Context();
    // Nothing refuses now: the next forgery moves the route again.
    ASSERT_TRUE(lab::ForgeRedirect(Lab(), kForged));
    EXPECT_TRUE(WaitFor([&] { return lab::RoutedVia(Lab(), lab::kAttackerIp); }, 5s, 10ms))
        << Context();
}

// The administrator's firewall reloaded: Debian's /etc/nftables.conf begins
// with `flush ruleset`, which takes our tables too. The next tick finds the
// counters gone and writes the rules again.
TEST_F(RedirectTest, AFlushedRulesetIsWrittenAgainOnTheNextTick) {
    m_wardlyn = Lab().Spawn(Host::Pc, {WARDLYN_EXECUTABLE, "--headless"}, m_log);
    ASSERT_TRUE(m_wardlyn.Started());
    ASSERT_TRUE(WaitFor([&] { return TableThere("ip"); }, 10s, 20ms)) << Context();
    ASSERT_TRUE(Lab().RunIn(Host::Pc, "nft flush ruleset").Succeeded());
    ASSERT_FALSE(TableThere("ip"));

    EXPECT_TRUE(WaitFor([&] { return TableThere("ip") && TableThere("arp"); }, 10s, 20ms))
        << Context();
    ASSERT_TRUE(lab::ForgeRedirect(Lab(), kForged));
    EXPECT_TRUE(WaitFor([&] { return RefusedInKernel() == kForged; }, 5s, 10ms)) << Context();
    EXPECT_TRUE(OnGatewaysRoute()) << Context();
    EXPECT_EQ(m_wardlyn.Stop(SIGTERM), 0) << Context();
    EXPECT_FALSE(TableThere("ip")) << Context();
}

INSTANTIATE_TEST_SUITE_P(Modes, RedirectTest, ::testing::Values(Mode::Headless, Mode::Window),
                         [](const auto& testCase) {
                             return testCase.param == Mode::Headless ? "Headless" : "Window";
                         });

}  // namespace
}  // namespace wardlyn

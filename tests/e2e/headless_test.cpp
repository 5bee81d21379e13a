// The real `wardlyn --headless` and `wardlyn --list` in the lab's PC
// namespace, against a real spoofing tool in the attacker's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;

using lab::Host;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class HeadlessTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        if (!lab::RunShell("command -v arpspoof >/dev/null").Succeeded()) {
            GTEST_SKIP() << "arpspoof (Debian package dsniff) is not installed";
        }
        ASSERT_NO_FATAL_FAILURE(MakeLab(Options()));
        m_log = ::testing::TempDir() + "wardlyn-headless-" + std::to_string(getpid()) + ".log";
        gatewayMac = m_lab->MacOf(Host::Gateway);
        attackerMac = m_lab->MacOf(Host::Attacker);
    }

    void TearDown() override {
        m_wardlyn = {};
        m_arpspoof = {};
        if (!m_log.empty()) std::remove(m_log.c_str());
    }

    virtual lab::LabOptions Options() const { return {}; }

    lab::NetnsLab& Lab() { return *m_lab; }

    void StartWardlyn() {
        m_wardlyn = Lab().Spawn(Host::Pc, {WARDLYN_EXECUTABLE, "--headless"}, m_log);
        ASSERT_TRUE(m_wardlyn.Started());
    }

    // Returns wardlyn's exit status after SIGTERM.
    int StopWardlyn() { return m_wardlyn.Stop(SIGTERM); }

    bool WardlynRunning() const { return kill(m_wardlyn.Pid(), 0) == 0 && !Exited(); }

    bool Exited() const {
        int status = 0;
        return waitpid(m_wardlyn.Pid(), &status, WNOHANG) == m_wardlyn.Pid();
    }

    void StartAttack() {
        // Tells the PC, every two seconds, that the gateway's address is at the attacker.
        m_arpspoof = Lab().Spawn(Host::Attacker, {"arpspoof", "-i", lab::kHostInterface, "-t",
                                                  lab::kPcIp, lab::kGatewayIp});
        ASSERT_TRUE(m_arpspoof.Started());
    }

    std::optional<lab::NeighbourEntry> GatewayEntry() {
        return Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
    }

    bool GatewayPinned() {
        const auto entry = GatewayEntry();
        return entry && entry->state == "PERMANENT" && entry->mac == gatewayMac;
    }

    bool GatewayPoisoned() {
        const auto entry = GatewayEntry();
        return entry && entry->mac == attackerMac;
    }

    bool PcReachesGateway() {
        return Lab()
            .RunIn(Host::Pc,
                   std::string("ping -c 2 -i 0.2 -W 1 ") + lab::kGatewayIp + " >/dev/null")
            .Succeeded();
    }

    std::string Log() const { return ReadFile(m_log); }

    std::string gatewayMac;
    std::string attackerMac;

private:
    std::string m_log;
    lab::LabProcess m_wardlyn;
    lab::LabProcess m_arpspoof;
};

// Without this, a passing protection test would prove nothing.
TEST_F(HeadlessTest, AttackPoisonsAnUnprotectedPc) {
    ASSERT_TRUE(PcReachesGateway());
    ASSERT_TRUE(GatewayEntry());
    EXPECT_EQ(GatewayEntry()->mac, gatewayMac);

    StartAttack();
    EXPECT_TRUE(WaitFor([&] { return GatewayPoisoned(); }, 20s))
        << "arpspoof never poisoned the PC's entry for the gateway";
    EXPECT_FALSE(PcReachesGateway());
}

TEST_F(HeadlessTest, PinsTheRealGatewayAndHoldsThroughASustainedAttack) {
    // The PC is already poisoned when Wardlyn starts.
    ASSERT_TRUE(PcReachesGateway());
    StartAttack();
    ASSERT_TRUE(WaitFor([&] { return GatewayPoisoned(); }, 20s));

    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 10s)) << Log();
    // The claim follows the write by a moment.
    EXPECT_TRUE(
        WaitFor([&] { return Log().find("Protect your computer!\n") != std::string::npos; }, 2s))
        << Log();

    // Six of arpspoof's rounds, the entry looked at ten times a second.
    int looks = 0;
    const bool heldThroughout = !WaitFor(
        [&] {
            ++looks;
            return !GatewayPinned();
        },
        12s);
    EXPECT_TRUE(heldThroughout) << "the entry changed after " << looks
                                << " looks: " << GatewayEntry().value_or(lab::NeighbourEntry{}).mac;
    EXPECT_TRUE(PcReachesGateway());
    EXPECT_TRUE(WardlynRunning());
}

TEST_F(HeadlessTest, SigtermUnbindsToADynamicEntryWithTheSameMac) {
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 10s)) << Log();

    const int status = StopWardlyn();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto entry = GatewayEntry();
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->state, "PERMANENT");
    EXPECT_EQ(entry->mac, gatewayMac);
    EXPECT_THAT(Log(), HasSubstr("Unprotect your computer!\n"));
}

TEST_F(HeadlessTest, PinsAgainAfterTheTableWasFlushed) {
    StartWardlyn();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 10s)) << Log();

    // The kernel's deletion event brings the pin back at once, often before
    // the flush command has even returned; the log tells it happened.
    ASSERT_TRUE(Lab().RunIn(Host::Pc, "ip neigh flush dev eth0 nud all").Succeeded());
    EXPECT_TRUE(WaitFor([&] { return Log().find("again") != std::string::npos; }, 2s)) << Log();
    EXPECT_TRUE(WaitFor([&] { return GatewayPinned(); }, 2s)) << Log();
    EXPECT_THAT(Log(), HasSubstr("was removed; pinned " + lab::DashedMac(gatewayMac) + " again"));
}

TEST_F(HeadlessTest, GatewayThatDoesNotAnswerLeavesNothingBound) {
    ASSERT_TRUE(Lab().RunIn(Host::Gateway, "ip link set eth0 arp off").Succeeded());
    StartWardlyn();
    const std::string failure = "保护网关失败, 无法获取正确的MAC地址!\n";
    ASSERT_TRUE(WaitFor([&] { return Log().find(failure) != std::string::npos; }, 15s)) << Log();
    EXPECT_FALSE(GatewayPinned());
    EXPECT_THAT(Log(), Not(HasSubstr("Protect your computer!")));
    // Still running a tick later.
    std::this_thread::sleep_for(3500ms);
    EXPECT_TRUE(WardlynRunning());
    const auto entry = GatewayEntry();
    EXPECT_TRUE(!entry || entry->state != "PERMANENT");
}

TEST_F(HeadlessTest, DeniedWithoutPrivilegesNamingWhatIsMissing) {
    const auto result =
        Lab().RunIn(Host::Pc, std::string("setpriv --reuid=65534 --regid=65534 --clear-groups "
                                          "--inh-caps=-all --bounding-set=-all ") +
                                  WARDLYN_EXECUTABLE + " --headless 2>&1");
    EXPECT_EQ(result.exitCode, 77) << result.output;
    EXPECT_THAT(result.output, HasSubstr("CAP_NET_ADMIN"));
    EXPECT_THAT(result.output, HasSubstr("CAP_NET_RAW"));
    EXPECT_THAT(result.output, HasSubstr("setcap cap_net_admin,cap_net_raw+ep"));
    EXPECT_FALSE(GatewayPinned());
}

// A metrics file that cannot be written would leave the monitoring blind
// while the service says it is ready: the start stops, naming the path,
// before anything is pinned.
TEST_F(HeadlessTest, MetricsFileThatCannotBeWrittenStopsTheStart) {
    const std::string path = "/nonexistent-wardlyn-folder/wardlyn.prom";
    const auto result = Lab().RunIn(
        Host::Pc, std::string(WARDLYN_EXECUTABLE) + " --headless --metrics-file " + path + " 2>&1");
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr(path));
    EXPECT_FALSE(GatewayPinned());
}

class HeadlessWithoutGatewayTest : public HeadlessTest {
protected:
    lab::LabOptions Options() const override { return {.defaultRoute = false}; }
};

TEST_F(HeadlessWithoutGatewayTest, SaysSoAndKeepsRunning) {
    StartWardlyn();
    ASSERT_TRUE(WaitFor(
        [&] { return Log().find("保护网关失败, 无法获取正确的MAC地址!\n") != std::string::npos; },
        10s))
        << Log();
    std::this_thread::sleep_for(3500ms);
    EXPECT_TRUE(WardlynRunning());
    EXPECT_FALSE(GatewayPinned());
    EXPECT_EQ(StopWardlyn() >> 8, 0);
}

// --list prints what the kernel's table holds, in the list's four columns;
// entries the kernel keeps without ARP (here on a NOARP device) are no hosts
// on the LAN and stay out.
TEST_F(HeadlessTest, ListShowsTheKernelsTable) {
    ASSERT_TRUE(PcReachesGateway());
    const auto prepared =
        Lab().RunIn(Host::Pc,
                    "ip neigh add 192.0.2.50 lladdr 02:aa:bb:cc:dd:50 dev eth0 nud permanent"
                    " && ip neigh add 192.0.2.51 lladdr 02:AA:BB:CC:DD:51 dev eth0 nud stale"
                    " && ip link add nd0 type veth peer name nd1"
                    " && ip link set nd1 up && ip link set nd0 arp off up"
                    " && ip addr add 198.51.100.1/24 dev nd0"
                    " && { ping -c1 -W1 198.51.100.9; ping -c1 -W1 127.0.0.5; } >/dev/null 2>&1;"
                    " ip -4 neigh show nud all 2>&1");
    ASSERT_THAT(prepared.output, HasSubstr("198.51.100.9 dev nd0 lladdr")) << prepared.output;
    const auto listed = Lab().RunIn(Host::Pc, std::string(WARDLYN_EXECUTABLE) + " --list");
    ASSERT_EQ(listed.exitCode, 0);

    const std::string gatewayLine = " 默认网关   192.0.2.1        " + lab::DashedMac(gatewayMac);
    EXPECT_THAT(listed.output, HasSubstr(gatewayLine));
    EXPECT_THAT(listed.output,
                HasSubstr(" 内网主机   192.0.2.50       02-aa-bb-cc-dd-50   静态保护 \n"));
    EXPECT_THAT(listed.output,
                HasSubstr(" 内网主机   192.0.2.51       02-aa-bb-cc-dd-51   动态学习 \n"));

    EXPECT_THAT(listed.output, Not(HasSubstr("198.51.100.9")));
    EXPECT_THAT(listed.output, Not(HasSubstr("0.0.0.0")));

    // One line per entry of the kernel's table that needs ARP, plus the heading.
    const auto kernel = Lab().RunIn(Host::Pc, "ip -4 neigh show nud all | grep -vc NOARP");
    const auto lines = std::count(listed.output.begin(), listed.output.end(), '\n');
    EXPECT_EQ(lines, std::stol(kernel.output) + 1) << listed.output;
}

}  // namespace
}  // namespace wardlyn

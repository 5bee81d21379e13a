// The packaged service under a real systemd. A throw-away container boots
// the machine's own /usr with a volatile root (nothing of the machine is
// written) and joins the lab's PC namespace, so the service pins the lab's
// gateway with the unit's whole sandbox in force.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/test_files.h"
#include "tests/tools/container.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using lab::Host;
using ::testing::HasSubstr;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

// Where the unit's ExecStart= finds the program inside the container.
constexpr const char* kProgramInContainer = "/opt/wardlyn/bin/wardlyn";

class ServiceTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        if (!lab::RunShell("command -v systemd-nspawn >/dev/null").Succeeded() ||
            !std::filesystem::exists("/lib/systemd/systemd")) {
            GTEST_SKIP() << "systemd and systemd-nspawn (Debian packages systemd, "
                            "systemd-container) are not installed";
        }
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        m_folder = ::testing::TempDir() + "wardlyn-service-" + std::to_string(::getpid());
        std::filesystem::create_directories(m_folder + "/wardlyn.service.d");
        // The sanitizers' leak check needs ptrace, which the sandbox denies.
        std::filesystem::create_directories(m_folder + "/presets");
        std::ofstream(m_folder + "/presets/00-wardlyn.preset") << "disable wardlyn.service\n";
        WriteDropIn("sanitizer.conf", "[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n");
        // Dynamic users are names only through nss-systemd, as on a Debian
        // with systemd: the system bus takes the service's connection then.
        std::ofstream(m_folder + "/nsswitch.conf")
            << "passwd: files systemd\ngroup: files systemd\n";
    }

    void TearDown() override {
        StopContainer();
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    }

    void WriteDropIn(const std::string& name, const std::string& text) {
        std::ofstream(m_folder + "/wardlyn.service.d/" + name) << text;
    }

    // Boots the container and waits until systemd has finished starting.
    void BootContainer() {
        const std::string machine = "wltest" + std::to_string(::getpid());
        const std::vector<std::string> argv = {
            "systemd-nspawn", "--quiet", "--register=no", "--keep-unit", "--directory=/",
            "--volatile=yes", "--capability=CAP_NET_ADMIN",
            "--network-namespace-path=/run/netns/" + m_lab->Ns(Host::Pc),
            std::string("--bind-ro=") + WARDLYN_EXECUTABLE + ":" + kProgramInContainer,
            std::string("--bind-ro=") + WARDLYN_SERVICE_UNIT +
                ":/etc/systemd/system/wardlyn.service",
            "--bind-ro=" + m_folder + "/wardlyn.service.d:/etc/systemd/system/wardlyn.service.d",
            // Installed disabled, as the package leaves it: the test starts it.
            "--bind-ro=" + m_folder + "/presets:/etc/systemd/system-preset",
            "--bind-ro=" + m_folder + "/nsswitch.conf:/etc/nsswitch.conf",
            std::string("--bind-ro=") + WARDLYN_BUS_POLICY +
                ":/etc/dbus-1/system.d/example.tarnbrook.Wardlyn.conf",
            // The package's user, made at boot as the package's scripts make it.
            std::string("--bind-ro=") + WARDLYN_SYSUSERS + ":/etc/sysusers.d/wardlyn.conf",
            // The metrics folder, made at boot as the package's tmpfiles.d makes it.
            std::string("--bind-ro=") + WARDLYN_TMPFILES + ":/etc/tmpfiles.d/wardlyn.conf",
            "--console=pipe", "--machine=" + machine, "--boot"};
        m_nspawn = lab::SpawnHere(argv, m_folder + "/boot.log");
        ASSERT_TRUE(m_nspawn.Started());
        ASSERT_TRUE(
            WaitFor([&] { return (m_init = lab::ContainerInit(m_nspawn.Pid())) > 0; }, 30s, 50ms))
            << ReadFile(m_folder + "/boot.log");
        // systemctl can ask once systemd listens on its private socket.
        ASSERT_TRUE(WaitFor([&] { return InContainer("test -S /run/systemd/private").Succeeded(); },
                            30s, 100ms))
            << ReadFile(m_folder + "/boot.log");
        const auto running = InContainer("systemctl is-system-running --wait");
        ASSERT_THAT(running.output, ::testing::AnyOf(HasSubstr("running"), HasSubstr("degraded")))
            << ReadFile(m_folder + "/boot.log");
    }

    lab::CommandResult InContainer(const std::string& command) const {
        return lab::InContainer(m_init, command);
    }
    std::string Journal() const { return lab::ServiceJournal(m_init); }
    std::string MainPid() const { return lab::ServiceMainPid(m_init); }
    bool Active() const { return lab::ServiceActive(m_init); }
    bool GatewayPinned() const { return lab::GatewayPinned(*m_lab); }
    bool GatewayLifted() const { return lab::GatewayLifted(*m_lab); }

private:
    void StopContainer() {
        // nspawn halts the container on SIGTERM and waits for it.
        if (m_nspawn.Started()) m_nspawn.Stop(SIGTERM);
    }

    std::string m_folder;
    lab::LabProcess m_nspawn;
    pid_t m_init = 0;
};

TEST_F(ServiceTest, ReadyAfterThePinAndStopLiftsIt) {
    BootContainer();
    ASSERT_FALSE(GatewayPinned());

    // `systemctl start` returns once the service said READY=1.
    const auto started = InContainer("systemctl start wardlyn");
    ASSERT_TRUE(started.Succeeded()) << started.output << Journal();
    EXPECT_TRUE(GatewayPinned()) << "ready before the pin was in place\n" << Journal();
    const std::string journal = Journal();
    const auto pinned = journal.find("Protect your computer!");
    const auto ready = journal.find("Started wardlyn.service");
    ASSERT_NE(pinned, std::string::npos) << journal;
    EXPECT_LT(pinned, ready) << journal;
    EXPECT_THAT(InContainer("systemctl show -p StatusText wardlyn").output,
                HasSubstr("bound: 192.0.2.1 pinned to"));

    // A log pipeline finds the pin by its fields, not by its text.
    const std::string entry =
        InContainer(
            "journalctl -b -o verbose --no-pager MESSAGE_ID=82e1075551284dc09f62b5e3e17f9a99")
            .output;
    EXPECT_THAT(entry, HasSubstr("GATEWAY_IP=192.0.2.1"));
    EXPECT_THAT(entry, HasSubstr("GATEWAY_MAC=" + m_lab->MacOf(Host::Gateway)));
    EXPECT_THAT(entry, HasSubstr("INTERFACE=eth0"));

    // The users' windows see that the service protects: it holds its name on
    // the system bus and publishes the state.
    const auto state = InContainer(
        "busctl get-property example.tarnbrook.Wardlyn /example/tarnbrook/Wardlyn "
        "example.tarnbrook.Wardlyn.Guard State");
    EXPECT_EQ(state.output, "s \"bound\"\n") << Journal();

    ASSERT_TRUE(InContainer("systemctl stop wardlyn").Succeeded());
    EXPECT_TRUE(GatewayLifted()) << Journal();
}

// The documented metrics recipe: the file in the service's runtime folder,
// readable by the collector's user, left at the stop saying so (a file that
// vanished would be the collector's scrape error, not a stopped service); a
// path that the sandbox does not let it write stops the start.
TEST_F(ServiceTest, MetricsFileInTheRuntimeFolderIsReadableAndTellsTheStop) {
    WriteDropIn("metrics.conf",
                "[Service]\nEnvironment=\"WARDLYN_OPTIONS=--metrics-file "
                "/run/wardlyn/wardlyn.prom\"\n");
    BootContainer();
    ASSERT_TRUE(InContainer("systemctl start wardlyn").Succeeded()) << Journal();
    const auto read = InContainer(
        "setpriv --reuid=65534 --regid=65534 --clear-groups cat /run/wardlyn/wardlyn.prom");
    EXPECT_TRUE(read.Succeeded()) << read.output;
    EXPECT_THAT(read.output, HasSubstr("wardlyn_protected 1\n"));
    EXPECT_THAT(read.output, HasSubstr("mac=\"" + m_lab->MacOf(Host::Gateway) + "\""));

    ASSERT_TRUE(InContainer("systemctl stop wardlyn").Succeeded());
    const auto stopped = InContainer(
        "setpriv --reuid=65534 --regid=65534 --clear-groups cat /run/wardlyn/wardlyn.prom");
    EXPECT_TRUE(stopped.Succeeded()) << stopped.output;
    EXPECT_THAT(stopped.output, HasSubstr("wardlyn_up 0\n"));
    EXPECT_THAT(stopped.output, HasSubstr("wardlyn_state{state=\"stopped\"} 1\n"));
    EXPECT_THAT(stopped.output, HasSubstr("wardlyn_protected 0\n"));

    WriteDropIn("metrics.conf",
                "[Service]\nEnvironment=\"WARDLYN_OPTIONS=--metrics-file "
                "/var/lib/prometheus/node-exporter/wardlyn.prom\"\n");
    ASSERT_TRUE(InContainer("mkdir -p /var/lib/prometheus/node-exporter && "
                            "systemctl daemon-reload")
                    .Succeeded());
    EXPECT_FALSE(InContainer("systemctl start wardlyn").Succeeded()) << Journal();
    EXPECT_THAT(Journal(), HasSubstr("/var/lib/prometheus/node-exporter/wardlyn.prom"));
    EXPECT_FALSE(GatewayPinned()) << Journal();
}

struct EndCase {
    const char* name;
    const char* dropIn;   // the unit's drop-in for this row, empty for none
    const char* command;  // how the running service is ended
    bool restarts;        // systemd starts it again at once
    bool attack;          // an attacker answers every request for the gateway at once
};

// A restart by hand is the same job as a package upgrade's restart.
constexpr const char* kRestart = "systemctl restart wardlyn";
constexpr const char* kKill = "systemctl kill --kill-whom=main --signal=SIGKILL wardlyn";

class ServiceEndTest : public ServiceTest, public ::testing::WithParamInterface<EndCase> {};

// A restart, by hand or (the same job) by a package upgrade, and a crash
// that systemd restarts keep the pin in place for the next process, which
// adopts it: the entry is never without it. A killed process that is not
// restarted has its pin lifted by the unit's stop command.
TEST_P(ServiceEndTest, ThePinStaysForARestartAndGoesOtherwise) {
    const EndCase& c = GetParam();
    if (*c.dropIn != 0) WriteDropIn("end.conf", c.dropIn);
    auto watch = lab::NeighbourWatch::Open(m_lab->Ns(Host::Pc));
    ASSERT_TRUE(watch) << watch.error();
    BootContainer();
    std::expected<lab::LabProcess, std::string> slowGateway;
    std::expected<lab::LabProcess, std::string> attacker;
    bool attacking = false;
    const lab::LabProcess traffic = lab::StartTraffic(*m_lab);

    // systemd in a nested container now and then finds the unit's emptied
    // cgroup gone and cannot spawn the stop command at all ("Failed at step
    // CGROUP"). That is the container's doing, not the unit's, so such a
    // round is tried again; any other failure counts.
    for (int round = 1;; ++round) {
        const std::size_t journalBefore = Journal().size();
        const auto spawnFailed = [&] {
            return Journal().find("Failed at step CGROUP", journalBefore) != std::string::npos;
        };
        ASSERT_TRUE(InContainer("systemctl start wardlyn").Succeeded()) << Journal();
        ASSERT_TRUE(GatewayPinned()) << Journal();
        if (c.attack && !attacking) {
            attacking = true;
            // Pinned, then attacked: the gateway answers 2 ms late, the
            // attacker at once, and the PC's traffic asks all the time.
            slowGateway = lab::MakeGatewaySlow(*m_lab, std::chrono::milliseconds(2));
            ASSERT_TRUE(slowGateway) << slowGateway.error();
            attacker = lab::StartFastAttacker(*m_lab);
            ASSERT_TRUE(attacker) << attacker.error();
        }
        const std::string before = MainPid();
        const auto since = lab::WatchClock::now();

        const auto ended = InContainer(c.command);
        ASSERT_TRUE(ended.Succeeded()) << ended.output << Journal();
        if (c.restarts) {
            WaitFor([&] { return MainPid() != before && MainPid() != "0"; }, 20s);
            if (MainPid() == before || MainPid() == "0") {
                if (spawnFailed() && round < 3) continue;
                FAIL() << "not started again\n" << Journal();
            }
            ASSERT_TRUE(WaitFor([&] { return Active(); }, 10s)) << Journal();
            const lab::Exposure exposure = lab::ExposureAfter(
                watch->Events(), since, lab::kGatewayIp, m_lab->MacOf(Host::Gateway));
            EXPECT_FALSE(exposure.unpinned)
                << "unpinned for " << exposure.unpinned->count() / 1000 << " us\n"
                << lab::Describe(watch->Events(), since) << Journal();
            EXPECT_TRUE(GatewayPinned()) << Journal();
            EXPECT_EQ(exposure.poisoned.count(), 0) << lab::Describe(watch->Events(), since);
            EXPECT_THAT(Journal(), HasSubstr("its pins stay for it")) << Journal();
        } else {
            WaitFor([&] { return GatewayLifted() || spawnFailed(); }, 20s);
            if (!GatewayLifted() && spawnFailed() && round < 3) {
                (void)InContainer("systemctl reset-failed wardlyn; systemctl stop wardlyn");
                continue;
            }
            EXPECT_TRUE(GatewayLifted()) << Journal();
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ServiceEndTest,
    ::testing::Values(
        EndCase{"Restart", "", kRestart, true, false},
        EndCase{"RestartUnderAttack", "", kRestart, true, true},
        EndCase{"KilledAndRestarted", "", kKill, true, false},
        EndCase{"KilledAndRestartedUnderAttack", "", kKill, true, true},
        // Hung: systemd's watchdog kills it and starts it again.
        EndCase{"HungAndRestarted", "[Service]\nWatchdogSec=2s\n",
                "systemctl kill --kill-whom=main --signal=SIGSTOP wardlyn", true, false},
        EndCase{"KilledWithoutRestart", "[Service]\nRestart=no\n", kKill, false, false},
        EndCase{"Stop", "", "systemctl stop wardlyn", false, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace wardlyn

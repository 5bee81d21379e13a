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
#include "tests/tools/lab_test.h"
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
            "--bind-ro=" + m_folder + "/presets:/etc/systemd/system-preset", "--console=pipe",
            "--machine=" + machine, "--boot"};
        m_nspawn = lab::SpawnHere(argv, m_folder + "/boot.log");
        ASSERT_TRUE(m_nspawn.Started());
        ASSERT_TRUE(WaitFor([&] { return (m_init = InitOf(m_nspawn.Pid())) > 0; }, 30s, 50ms))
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
        return lab::RunShell("timeout 60 nsenter -t " + std::to_string(m_init) +
                             " -m -p -u -i -n sh -c " + lab::ShellQuote(command) + " 2>&1");
    }

    std::string Journal() const {
        return InContainer(
                   "journalctl -b -o cat --no-pager _SYSTEMD_UNIT=wardlyn.service + "
                   "UNIT=wardlyn.service")
            .output;
    }

    std::optional<lab::NeighbourEntry> GatewayEntry() const {
        return m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
    }
    bool GatewayPinned() const {
        const auto entry = GatewayEntry();
        return entry && entry->state == "PERMANENT" && entry->mac == m_lab->MacOf(Host::Gateway);
    }
    bool GatewayLifted() const {
        const auto entry = GatewayEntry();
        return entry && entry->state != "PERMANENT" && entry->mac == m_lab->MacOf(Host::Gateway);
    }

private:
    // The container's init: the child of systemd-nspawn that runs systemd.
    static pid_t InitOf(pid_t nspawn) {
        const std::string children = ReadFile("/proc/" + std::to_string(nspawn) + "/task/" +
                                              std::to_string(nspawn) + "/children");
        for (std::size_t at = 0; at < children.size();) {
            const pid_t child = static_cast<pid_t>(std::atol(children.c_str() + at));
            if (child > 0 && ReadFile("/proc/" + std::to_string(child) + "/comm") == "systemd\n") {
                return child;
            }
            const auto next = children.find(' ', at);
            if (next == std::string::npos) break;
            at = next + 1;
        }
        return 0;
    }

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
    EXPECT_THAT(entry, HasSubstr("GATEWAY_MAC=" + lab::DashedMac(m_lab->MacOf(Host::Gateway))));
    EXPECT_THAT(entry, HasSubstr("INTERFACE=eth0"));

    // The users' windows see that the service protects: its lock is held.
    EXPECT_FALSE(InContainer("flock --nonblock --shared /run/wardlyn/protecting true").Succeeded());

    ASSERT_TRUE(InContainer("systemctl stop wardlyn").Succeeded());
    EXPECT_TRUE(GatewayLifted()) << Journal();
}

TEST_F(ServiceTest, APinLeftByAKilledProcessIsLiftedAfterIt) {
    // The restart waits, so what the stop left behind can be seen.
    WriteDropIn("restart.conf", "[Service]\nRestartSec=1h\n");
    BootContainer();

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

        // SIGKILL: the process cannot unbind; the unit's stop command does.
        const auto killed = InContainer("systemctl kill --kill-whom=main --signal=SIGKILL wardlyn");
        ASSERT_TRUE(killed.Succeeded()) << killed.output << Journal();
        WaitFor([&] { return GatewayLifted() || spawnFailed(); }, 20s);
        if (!GatewayLifted() && spawnFailed() && round < 3) {
            (void)InContainer("systemctl reset-failed wardlyn; systemctl stop wardlyn");
            continue;
        }
        EXPECT_TRUE(GatewayLifted()) << Journal();
        break;
    }
    EXPECT_THAT(Journal(), HasSubstr("Lifted the pin of 192.0.2.1"));
}

}  // namespace
}  // namespace wardlyn

// The Debian package through its life on a booted Debian 12: installed,
// enabled, attacked, upgraded and restarted while it protects, removed,
// purged, and installed again across a reboot. The container runs the
// distribution's own systemd, D-Bus, polkit, journald and node_exporter, and
// joins the lab's PC namespace, so the service pins the lab's gateway.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <QApplication>

#include "res/resource.h"
#include "res/templates.h"
#include "tests/desktop/control_positions.h"
#include "tests/desktop/x_session.h"
#include "tests/fixtures/test_files.h"
#include "tests/tools/container.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using lab::Host;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

constexpr const char* kPinnedMessageId = "82e1075551284dc09f62b5e3e17f9a99";
constexpr const char* kWindowProgram = "/usr/libexec/wardlyn/wardlyn-window";
constexpr const char* kFolderPrefix = "/tmp/wardlyn-system-";
// A restart hands the pin to the next process; the gateway may go without
// it no longer than this.
constexpr auto kMostUnpinned = 50ms;

// CI requires the tier: there a missing prerequisite is a failure.
bool TierRequired() {
    const char* required = std::getenv("WARDLYN_REQUIRE_SYSTEM_TIER");
    return required != nullptr && std::string(required) == "1";
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A process that has ended but is not yet reaped shows as a zombie.
bool Ended(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z';
}

class SystemTest : public lab::LabTest {
protected:
    void SetUp() override {
        if (const std::string missing = MissingPrerequisite(); !missing.empty()) {
            if (TierRequired()) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        auto watch = lab::NeighbourWatch::Open(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(watch) << watch.error();
        m_watch.emplace(std::move(*watch));

        std::string pattern = std::string(kFolderPrefix) + "XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        const auto unpacked = lab::RunShell(
            "mkdir " + lab::ShellQuote(Root()) + " " + lab::ShellQuote(m_folder + "/debs") +
            " && tar --numeric-owner -xpf " + lab::ShellQuote(WARDLYN_SYSTEM_ROOT) + " -C " +
            lab::ShellQuote(Root()) + " && cp " +
            lab::ShellQuote(std::string(WARDLYN_SYSTEM_PACKAGES) + "/wardlyn.deb") + " " +
            lab::ShellQuote(std::string(WARDLYN_SYSTEM_PACKAGES) + "/wardlyn-upgrade.deb") + " " +
            lab::ShellQuote(std::string(WARDLYN_SYSTEM_PACKAGES) + "/wardlyn-desktop.deb") + " " +
            lab::ShellQuote(std::string(WARDLYN_SYSTEM_PACKAGES) + "/wardlyn-single.deb") + " " +
            lab::ShellQuote(m_folder + "/debs") + " 2>&1");
        ASSERT_TRUE(unpacked.Succeeded()) << unpacked.output;
        m_upgradeVersion =
            Trimmed(lab::RunShell("dpkg-deb -f " +
                                  lab::ShellQuote(std::string(WARDLYN_SYSTEM_PACKAGES) +
                                                  "/wardlyn-upgrade.deb") +
                                  " Version")
                        .output);

        // A container that cannot start here at all (a chroot, no cgroups)
        // is the machine's limit, not the package's fault.
        if (const std::string unbootable = Boot(); !unbootable.empty()) {
            if (TierRequired()) FAIL() << unbootable;
            GTEST_SKIP() << unbootable;
        }
        ASSERT_FALSE(HasFailure()) << "the container did not come up";
    }

    void TearDown() override {
        PowerOff(false);
        m_watch.reset();
        RemoveFolder();
    }

    // Boots the root and waits until systemd has finished starting. Says why
    // when no container can start here; a container that starts but does
    // not come up fails the test.
    std::string Boot() {
        const std::string log = m_folder + "/boot.log";
        const std::vector<std::string> argv = {
            // On the machine's hybrid cgroup layout the container's systemd
            // needs a unified hierarchy of its own. The folder is this
            // test's alone, so it takes no image lock.
            "env", "SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1", "SYSTEMD_NSPAWN_LOCK=0", "systemd-nspawn",
            "--boot", "--directory=" + Root(), "--machine=wlsys" + std::to_string(::getpid()),
            "--register=no",
            // Without it the container's systemd cannot open the system bus.
            "--keep-unit", "--link-journal=no", "--console=pipe",
            "--network-namespace-path=/run/netns/" + m_lab->Ns(Host::Pc),
            // The service changes the neighbour table and filters with BPF.
            "--capability=CAP_NET_ADMIN", "--system-call-filter=bpf",
            "--bind-ro=" + m_folder + "/debs:/debs"};
        m_nspawn = lab::SpawnHere(argv, log);
        if (!m_nspawn.Started()) return "systemd-nspawn could not be started";
        const bool started = WaitFor(
            [&] {
                return (m_init = lab::ContainerInit(m_nspawn.Pid())) > 0 || Ended(m_nspawn.Pid());
            },
            10s, 50ms);
        if (!started || m_init == 0) {
            PowerOff(false);
            return "no container boots here (systemd-nspawn: " + ReadFile(log) + ")";
        }
        // systemctl can ask once systemd listens on its private socket.
        EXPECT_TRUE(WaitFor([&] { return InContainer("test -S /run/systemd/private").Succeeded(); },
                            30s, 100ms))
            << ReadFile(log);
        const auto running = InContainer("systemctl is-system-running --wait");
        EXPECT_THAT(running.output, ::testing::AnyOf(HasSubstr("running"), HasSubstr("degraded")))
            << ReadFile(log) << InContainer("systemctl --failed --no-pager").output;
        return {};
    }

    // Shuts the container down from inside, as an administrator does, and
    // waits for it; false when it had to be killed.
    bool PowerOff(bool fromInside = true) {
        if (!m_nspawn.Started()) return true;
        if (fromInside && m_init > 0) (void)InContainer("systemctl poweroff");
        // Otherwise nspawn halts the container on SIGTERM.
        else
            ::kill(m_nspawn.Pid(), SIGTERM);
        const bool ended = WaitFor([&] { return Ended(m_nspawn.Pid()); }, 60s, 50ms);
        const int status = m_nspawn.Stop(SIGKILL);
        m_init = 0;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    lab::CommandResult InContainer(const std::string& command) const {
        return lab::InContainer(m_init, command);
    }
    std::string Journal() const { return lab::ServiceJournal(m_init); }
    std::string MainPid() const { return lab::ServiceMainPid(m_init); }
    bool Active() const { return lab::ServiceActive(m_init); }

    std::optional<lab::NeighbourEntry> GatewayEntry() const {
        return m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
    }
    bool GatewayPinned() const { return lab::GatewayPinned(*m_lab); }
    bool GatewayLifted() const { return lab::GatewayLifted(*m_lab); }
    std::string GatewayText() const {
        const auto entry = GatewayEntry();
        return entry ? "gateway's entry: " + entry->mac + " " + entry->state : "no gateway entry";
    }

    const std::string Root() const { return m_folder + "/root"; }
    const std::string& Folder() const { return m_folder; }

    std::optional<lab::NeighbourWatch> m_watch;
    std::string m_upgradeVersion;

private:
    static std::string MissingPrerequisite() {
        if (std::string reason = lab::SkipUnlessLabPossible(); !reason.empty()) return reason;
        for (const char* tool : {"systemd-nspawn", "mmdebstrap", "nsenter"}) {
            if (!lab::RunShell(std::string("command -v ") + tool + " >/dev/null").Succeeded()) {
                return std::string(tool) +
                       " is missing (Debian packages systemd-container, mmdebstrap, util-linux: "
                       "bash scripts/install-deps.sh test)";
            }
        }
        for (const std::string& file :
             {std::string(WARDLYN_SYSTEM_PACKAGES) + "/wardlyn.deb",
              std::string(WARDLYN_SYSTEM_PACKAGES) + "/wardlyn-upgrade.deb",
              std::string(WARDLYN_SYSTEM_PACKAGES) + "/wardlyn-desktop.deb",
              std::string(WARDLYN_SYSTEM_ROOT)}) {
            if (!std::filesystem::exists(file)) {
                return file +
                       " is missing: the system_packages and system_root tests make it "
                       "(ctest -L system)";
            }
        }
        return {};
    }

    // Only the folder this test made, and only with nothing mounted in it:
    // the container's mounts live in its own namespace and end with it.
    void RemoveFolder() {
        if (m_folder.empty() || !m_folder.starts_with(kFolderPrefix) ||
            m_folder.find("..") != std::string::npos) {
            return;
        }
        if (ReadFile("/proc/self/mountinfo").find(" " + m_folder) != std::string::npos) {
            ADD_FAILURE() << "something is still mounted in " << m_folder << "; left in place";
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }

    std::string m_folder;
    lab::LabProcess m_nspawn;
    pid_t m_init = 0;
};

// ---- The package's life ------------------------------------------------------

// What the lab or the machine does before a step's command.
enum class Before { kNothing, kAttackStarts, kAttackEnds, kReboot };
// The gateway's entry after a step: pinned to the gateway's MAC, a dynamic
// entry with the gateway's MAC (the pin lifted), or just not pinned.
enum class Pin { kNotPinned, kPinned, kLifted };
// A step's own checks besides the service and the pin.
enum class Check { kNone, kNothingStarted, kPinReported, kUpgraded, kPurged };

struct LifeStep {
    const char* name;
    Before before;
    const char* command;  // run in the container; empty for none
    const char* enabled;  // what `systemctl is-enabled` says; nullptr: not checked
    bool active;
    Pin pin;
    bool handedOver;  // a new main process took over the pin
    Check check;
};

constexpr const char* kInstall = "apt-get install -y /debs/wardlyn.deb";

// Each row runs on what the rows before it left.
const LifeStep kLife[] = {
    {"install", Before::kNothing, kInstall, "disabled", false, Pin::kNotPinned, false,
     Check::kNothingStarted},
    {"enable", Before::kNothing, "systemctl enable --now wardlyn", "enabled", true, Pin::kPinned,
     false, Check::kPinReported},
    {"attack", Before::kAttackStarts, "", "enabled", true, Pin::kPinned, false, Check::kNone},
    // dpkg's restart of the running service, under attack.
    {"upgrade", Before::kNothing, "apt-get install -y /debs/wardlyn-upgrade.deb", "enabled", true,
     Pin::kPinned, true, Check::kUpgraded},
    {"restart", Before::kNothing, "systemctl restart wardlyn", "enabled", true, Pin::kPinned, true,
     Check::kNone},
    // The gateway answers alone again, so a lifted entry learns its MAC.
    {"remove", Before::kAttackEnds, "apt-get remove -y wardlyn", nullptr, false, Pin::kLifted,
     false, Check::kNone},
    {"purge", Before::kNothing, "apt-get purge -y wardlyn", nullptr, false, Pin::kLifted, false,
     Check::kPurged},
    {"reinstall", Before::kNothing,
     "apt-get install -y /debs/wardlyn.deb && systemctl enable --now wardlyn", "enabled", true,
     Pin::kPinned, false, Check::kPinReported},
    // The shutdown lifts the pin (checked on the way); the enabled service
    // pins again at the next boot.
    {"reboot", Before::kReboot, "", "enabled", true, Pin::kPinned, false, Check::kPinReported},
};

class PackageLifeTest : public SystemTest {
protected:
    // A server needs no desktop: nothing of Qt or X is among the program's
    // package's dependencies, however deep (the root has them installed for
    // the window's package), its executable is stripped, and without the
    // window's package it says where the window is.
    void ExpectNoDesktop() {
        const std::string needed =
            InContainer(
                "apt-cache depends --recurse --installed --no-recommends --no-suggests "
                "--no-conflicts --no-breaks --no-replaces --no-enhances wardlyn | "
                "grep -v '^ '")
                .output;
        EXPECT_THAT(needed, HasSubstr("libc6"));
        EXPECT_THAT(needed, Not(ContainsRegex("(^|\n)(libqt6|libx11)")));
        const std::string sections =
            lab::RunShell("readelf -S " + lab::ShellQuote(Root() + "/usr/bin/wardlyn") + " 2>&1")
                .output;
        EXPECT_THAT(sections, HasSubstr(".text"));
        EXPECT_THAT(sections, Not(HasSubstr(".symtab")));
        EXPECT_THAT(sections, Not(HasSubstr(".debug_info")));
        EXPECT_THAT(InContainer("wardlyn 2>&1; echo status $?").output,
                    AllOf(HasSubstr("wardlyn-desktop"), HasSubstr("status 1")));
    }

    void RunStep(const LifeStep& step) {
        const auto stepStart = lab::WatchClock::now();
        switch (step.before) {
            case Before::kNothing:
                break;
            case Before::kAttackStarts: {
                // The gateway answers 2 ms late, the attacker at once, and
                // the PC's traffic asks whenever the entry is missing.
                auto slow = lab::MakeGatewaySlow(*m_lab, 2ms);
                ASSERT_TRUE(slow) << slow.error();
                m_slowGateway = std::move(*slow);
                auto attacker = lab::StartFastAttacker(*m_lab);
                ASSERT_TRUE(attacker) << attacker.error();
                m_attacker = std::move(*attacker);
                m_traffic = lab::StartTraffic(*m_lab);
                m_attackSince = lab::WatchClock::now();
                // Time for the attacker to try its luck against the pin.
                std::this_thread::sleep_for(2s);
                break;
            }
            case Before::kAttackEnds:
                m_attacker.Stop(SIGTERM);
                break;
            case Before::kReboot:
                ASSERT_TRUE(PowerOff()) << "the container did not shut down cleanly";
                EXPECT_TRUE(GatewayLifted()) << "the shutdown left the pin; " << GatewayText();
                ASSERT_EQ(Boot(), "");
                ASSERT_FALSE(HasFatalFailure());
                break;
        }

        const std::string pidBefore = MainPid();
        const auto since = lab::WatchClock::now();
        if (*step.command != 0) {
            const auto done = InContainer(step.command);
            ASSERT_TRUE(done.Succeeded()) << step.command << ":\n" << done.output << Journal();
        }

        if (step.enabled != nullptr) {
            EXPECT_EQ(Trimmed(InContainer("systemctl is-enabled wardlyn").output), step.enabled);
        }
        if (step.handedOver) {
            EXPECT_TRUE(WaitFor([&] { return MainPid() != pidBefore && MainPid() != "0"; }, 20s))
                << "no new main process\n"
                << Journal();
        }
        EXPECT_TRUE(WaitFor([&] { return Active() == step.active; }, 20s))
            << "active: " << Active() << "\n"
            << Journal();
        switch (step.pin) {
            case Pin::kNotPinned:
                EXPECT_FALSE(GatewayEntry() && GatewayEntry()->state == "PERMANENT")
                    << GatewayText();
                break;
            case Pin::kPinned:
                EXPECT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << GatewayText() << "\n"
                                                                           << Journal();
                break;
            case Pin::kLifted:
                EXPECT_TRUE(WaitFor([&] { return GatewayLifted(); }, 10s)) << GatewayText() << "\n"
                                                                           << Journal();
                break;
        }

        if (step.handedOver) {
            // The new program runs, not the file dpkg replaced.
            EXPECT_EQ(Trimmed(InContainer("readlink /proc/" + MainPid() + "/exe").output),
                      "/usr/bin/wardlyn");
            const lab::Exposure exposure = lab::ExposureAfter(
                m_watch->Events(), since, lab::kGatewayIp, m_lab->MacOf(Host::Gateway));
            const auto unpinned = exposure.unpinned.value_or(0ns);
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(unpinned);
            std::cout << "[ measured ] " << step.name << ": the gateway went " << micros.count()
                      << " us without its pin\n";
            RecordProperty(std::string("unpinned_us_") + step.name, std::to_string(micros.count()));
            EXPECT_LE(unpinned, kMostUnpinned) << lab::Describe(m_watch->Events(), since);
            EXPECT_TRUE(!exposure.unpinned || exposure.restored)
                << lab::Describe(m_watch->Events(), since);
            EXPECT_EQ(exposure.poisoned.count(), 0) << lab::Describe(m_watch->Events(), since);
        }

        switch (step.check) {
            case Check::kNone:
                break;
            case Check::kNothingStarted:
                EXPECT_EQ(MainPid(), "0");
                EXPECT_EQ(Trimmed(InContainer("journalctl -b -o cat --no-pager "
                                              "_SYSTEMD_UNIT=wardlyn.service")
                                      .output),
                          "");
                ExpectNoDesktop();
                break;
            case Check::kPinReported: {
                // The watch sees the container's pin: the lab's namespace is the
                // one the service works in.
                EXPECT_TRUE(m_watch->WaitForEvent(stepStart, 1s, [&](const lab::NeighbourEvent& e) {
                    return e.PinsTo(lab::kGatewayIp, m_lab->MacOf(Host::Gateway));
                })) << lab::Describe(m_watch->Events(), stepStart);
                EXPECT_THAT(InContainer("systemctl show -p StatusText wardlyn").output,
                            HasSubstr("bound"));
                // A log pipeline finds the pin by its fields, not by its text.
                const std::string entry =
                    InContainer(std::string("journalctl -b -o verbose --no-pager MESSAGE_ID=") +
                                kPinnedMessageId)
                        .output;
                EXPECT_THAT(entry, HasSubstr("_SYSTEMD_UNIT=wardlyn.service"));
                EXPECT_THAT(entry, HasSubstr("GATEWAY_IP=192.0.2.1"));
                EXPECT_THAT(entry, HasSubstr("GATEWAY_MAC=" + m_lab->MacOf(Host::Gateway)));
                EXPECT_THAT(entry, HasSubstr("INTERFACE=eth0"));
                const std::string rss =
                    Trimmed(InContainer("grep VmRSS /proc/" + MainPid() + "/status").output);
                std::cout << "[ measured ] " << step.name << ": the service's " << rss << "\n";
                RecordProperty(std::string("rss_") + step.name, rss);
                break;
            }
            case Check::kUpgraded:
                EXPECT_EQ(InContainer("dpkg-query -W -f='${Version}' wardlyn").output,
                          m_upgradeVersion);
                break;
            case Check::kPurged: {
                EXPECT_THAT(InContainer("dpkg-query -W -f='${Status}' wardlyn").output,
                            ::testing::Not(HasSubstr("installed")));
                // Nothing of the package is left: no unit, no link that
                // enabled it, no options, no remembered state.
                const auto left = InContainer(
                    "find /lib/systemd/system /usr/lib/systemd/system /etc/systemd/system "
                    "/etc/default /var/lib -maxdepth 3 -name '*wardlyn*' 2>/dev/null | sort -u");
                EXPECT_EQ(left.output, "") << "left behind by the purge";
                break;
            }
        }

        if (m_attackSince) {
            // Whatever happened, the attacker's MAC never made it into the
            // gateway's entry.
            const std::string attackerMac = m_lab->MacOf(Host::Attacker);
            for (const lab::NeighbourEvent& event : m_watch->Events()) {
                EXPECT_FALSE(event.IsNeighbour() && event.time >= *m_attackSince &&
                             event.ip == lab::kGatewayIp && event.mac == attackerMac)
                    << lab::Describe(m_watch->Events(), *m_attackSince);
            }
        }
    }

    lab::LabProcess m_slowGateway;
    lab::LabProcess m_attacker;
    lab::LabProcess m_traffic;
    std::optional<lab::WatchClock::time_point> m_attackSince;
};

TEST_F(PackageLifeTest, InstallEnableAttackUpgradeRestartRemovePurgeReboot) {
    for (const LifeStep& step : kLife) {
        SCOPED_TRACE(step.name);
        const auto started = std::chrono::steady_clock::now();
        RunStep(step);
        std::cout << "[ step     ] " << step.name << " took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count()
                  << " ms\n";
        // Each row stands on the ones before it.
        ASSERT_FALSE(HasFailure()) << "stopped after " << step.name;
    }
}

// ---- The last stop: no restart follows -------------------------------------------

// How the row ends the service's life, or leaves a pin without a process.
enum class Ending {
    kCrashLoop,     // kill -9 until systemd stops restarting it
    kCommand,       // the row's command alone
    kBadSetting,    // a typo in the options file, then a restart
    kKilledByHand,  // a wardlyn run by hand, killed: its pins outlive it
};

struct LastStop {
    const char* name;
    const char* before;  // run in the container first; empty for nothing
    Ending ending;
    const char* command;  // run in the container; empty for none
};

constexpr const char* kBadOption = "--metrics-fle";

// Each row runs on what the rows before it left; after each, no pin is left.
const LastStop kLastStops[] = {
    {"start limit hit", "", Ending::kCrashLoop, ""},
    {"stop", "", Ending::kCommand, "systemctl stop wardlyn"},
    {"bad setting", "systemctl reset-failed wardlyn && systemctl start wardlyn",
     Ending::kBadSetting, ""},
    {"remove", "sed -i '/metrics-fle/d' /etc/default/wardlyn && systemctl reset-failed wardlyn",
     Ending::kKilledByHand, "apt-get remove -y wardlyn"},
    {"purge", kInstall, Ending::kKilledByHand, "apt-get purge -y wardlyn"},
};

class LastStopTest : public SystemTest {
protected:
    bool Permanent() const {
        const auto entry = GatewayEntry();
        return entry && entry->state == "PERMANENT";
    }
    bool Failed() const { return InContainer("systemctl is-failed --quiet wardlyn").Succeeded(); }
    std::string Show(const char* property) const {
        return Trimmed(
            InContainer(std::string("systemctl show -P ") + property + " wardlyn").output);
    }

    // kill -9 on each new main process, as a crash would, until systemd
    // gives up; the pin stays for each restart.
    void CrashUntilGivenUp() {
        for (int crash = 0; crash < 10 && !Failed(); ++crash) {
            const std::string pid = MainPid();
            ASSERT_NE(pid, "0") << Journal();
            ASSERT_TRUE(InContainer("kill -9 " + pid).Succeeded());
            ASSERT_TRUE(WaitFor(
                [&] {
                    const std::string now = MainPid();
                    return Failed() || (now != pid && now != "0" && Active());
                },
                20s))
                << Journal();
            if (!Failed())
                EXPECT_TRUE(GatewayPinned()) << "restart " << crash << ": " << GatewayText();
        }
        ASSERT_TRUE(Failed()) << "systemd kept restarting\n" << Journal();
        // systemd 252 keeps the crash's result ("signal") when the start
        // limit ends the restarts.
        EXPECT_NE(Show("NRestarts"), "0");
        EXPECT_THAT(InContainer("journalctl -b -o cat --no-pager -u wardlyn").output,
                    HasSubstr("Start request repeated too quickly"));
    }

    // A pin whose process is gone, as an administrator's killed test run leaves it.
    void LeavePinByHand() {
        const auto started = InContainer(
            "(wardlyn --headless --leave-pins >/tmp/by-hand.log 2>&1 & echo $! >/tmp/by-hand.pid)");
        ASSERT_TRUE(started.Succeeded()) << started.output;
        ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s))
            << InContainer("cat /tmp/by-hand.log").output;
        ASSERT_TRUE(InContainer("kill -9 $(cat /tmp/by-hand.pid)").Succeeded());
        ASSERT_TRUE(WaitFor(
            [&] { return !InContainer("kill -0 $(cat /tmp/by-hand.pid) 2>/dev/null").Succeeded(); },
            10s));
        ASSERT_TRUE(GatewayPinned()) << "the killed process took its pin along";
    }

    void RunLastStop(const LastStop& row) {
        if (*row.before != 0) {
            const auto done = InContainer(row.before);
            ASSERT_TRUE(done.Succeeded()) << row.before << ":\n" << done.output << Journal();
        }
        switch (row.ending) {
            case Ending::kCrashLoop:
                ASSERT_NO_FATAL_FAILURE(CrashUntilGivenUp());
                break;
            case Ending::kCommand:
                break;
            case Ending::kBadSetting: {
                ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
                const std::string cursor = Trimmed(
                    InContainer("journalctl -n 1 -o export | sed -n 's/^__CURSOR=//p'").output);
                ASSERT_FALSE(cursor.empty());
                // The restart fails: its start never becomes ready.
                (void)InContainer(std::string("echo 'WARDLYN_OPTIONS=\"") + kBadOption +
                                  " /run/wardlyn/wardlyn.prom\"' >>/etc/default/wardlyn && "
                                  "systemctl restart wardlyn");
                EXPECT_TRUE(WaitFor([&] { return Failed(); }, 20s)) << Journal();
                EXPECT_EQ(Show("NRestarts"), "0") << "a bad setting is started again\n"
                                                  << Journal();
                EXPECT_EQ(Show("ExecMainStatus"), "2");
                // One line at error priority, naming the word, and no usage text.
                const std::string errors =
                    InContainer(
                        "journalctl -b -o cat --no-pager -p err _SYSTEMD_UNIT=wardlyn.service")
                        .output;
                EXPECT_THAT(errors,
                            ContainsRegex(std::string("^[^\n]*'") + kBadOption + "'[^\n]*\n$"))
                    << Journal();
                EXPECT_THAT(Journal(), Not(HasSubstr("Usage:")));
                // The good process's stop keeps the pins for the restart;
                // the bad one's stop knows that none follows, and lifts them.
                const std::string stops =
                    InContainer(
                        "journalctl -o cat --no-pager _SYSTEMD_UNIT=wardlyn.service "
                        "--after-cursor=" +
                        lab::ShellQuote(cursor) +
                        " | grep -E 'starts again|Lifted the pin|No pin of'")
                        .output;
                EXPECT_THAT(stops, ContainsRegex("^The service starts again: its pins stay for "
                                                 "it\nLifted the pin[^\n]*\n$"))
                    << Journal();
                break;
            }
            case Ending::kKilledByHand:
                ASSERT_NO_FATAL_FAILURE(LeavePinByHand());
                break;
        }
        if (*row.command != 0) {
            const auto done = InContainer(row.command);
            ASSERT_TRUE(done.Succeeded()) << row.command << ":\n" << done.output << Journal();
        }
        EXPECT_TRUE(WaitFor([&] { return !Permanent(); }, 10s))
            << "the pin outlived the service: " << GatewayText() << "\n"
            << Journal() << InContainer("journalctl -b -o cat --no-pager -u wardlyn-unpin").output;
        if (row.ending == Ending::kCrashLoop) {
            // Lifted once, when systemd gave up, not at each restart.
            EXPECT_EQ(Trimmed(InContainer("journalctl -b -o cat --no-pager "
                                          "_SYSTEMD_UNIT=wardlyn-unpin.service | "
                                          "grep -c 'Lifted the pin'")
                                  .output),
                      "1");
        }
    }
};

// Whenever no restart follows the service's last stop, its pin goes: a pin
// left behind is defended by nobody, and cuts the PC off once the router is
// replaced.
TEST_F(LastStopTest, NoPinOutlivesTheServiceThatSystemdGaveUpOn) {
    const auto installed =
        InContainer(std::string(kInstall) + " && systemctl enable --now wardlyn");
    ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    for (const LastStop& row : kLastStops) {
        SCOPED_TRACE(row.name);
        RunLastStop(row);
        ASSERT_FALSE(HasFailure()) << "stopped after " << row.name;
    }
}

// The service's rule in the kernel, beside its pin: its sandbox lets it
// write the table, and its stop takes the table along with the pin.
TEST_F(LastStopTest, TheServicesArpRuleStandsBesideItsPinAndGoesWithIt) {
    const auto installed =
        InContainer(std::string(kInstall) + " && systemctl enable --now wardlyn");
    ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    const auto table = [&] { return m_lab->RunIn(Host::Pc, "nft list table arp wardlyn 2>&1"); };
    const std::string gatewayRule = std::string("arp saddr ip ") + lab::kGatewayIp;
    EXPECT_TRUE(WaitFor([&] { return table().output.find(gatewayRule) != std::string::npos; }, 5s))
        << table().output << Journal();
    EXPECT_THAT(table().output, HasSubstr("drop"));

    ASSERT_TRUE(InContainer("systemctl stop wardlyn").Succeeded()) << Journal();
    EXPECT_FALSE(GatewayPinned()) << GatewayText();
    EXPECT_FALSE(table().Succeeded()) << "the table outlived the service: " << table().output;
}

// A redirect the kernel followed before the service started is forgotten by
// its start (the route cache's flush, the one tunable its sandbox lets it
// write), and the service's rule refuses the next ones.
TEST_F(SystemTest, TheServicesStartForgetsARedirectLearnedBeforeIt) {
    auto flow = lab::StartRedirectableFlow(*m_lab);
    ASSERT_TRUE(flow) << flow.error();
    const auto context = [&] {
        return "route: " + lab::RouteTo(*m_lab) + "\n" +
               m_lab->RunIn(Host::Pc, "nft list ruleset").output + Journal();
    };
    const auto forged = lab::ForgeRedirect(*m_lab);
    ASSERT_TRUE(forged) << forged.error();
    ASSERT_TRUE(WaitFor([&] { return lab::RoutedVia(*m_lab, lab::kAttackerIp); }, 5s, 10ms))
        << "the lab must show the redirect it guards against\n"
        << context();
    ASSERT_TRUE(lab::RouteRedirected(*m_lab)) << context();

    const auto installed =
        InContainer(std::string(kInstall) + " && systemctl enable --now wardlyn");
    ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    EXPECT_TRUE(WaitFor(
        [&] {
            return m_lab->RunIn(Host::Pc, "nft list table ip wardlyn >/dev/null 2>&1").Succeeded();
        },
        5s))
        << context();
    EXPECT_TRUE(WaitFor(
        [&] { return lab::RoutedVia(*m_lab, lab::kGatewayIp) && !lab::RouteRedirected(*m_lab); },
        5s, 20ms))
        << "a redirect learned before the start still moves the traffic\n"
        << context();
    EXPECT_THAT(Journal(), Not(HasSubstr("could not be forgotten")));
}

// ---- The service on the system bus ---------------------------------------------

constexpr const char* kBusObject =
    "example.tarnbrook.Wardlyn /example/tarnbrook/Wardlyn example.tarnbrook.Wardlyn.Guard";
// A desktop user of the machine, with no rights of its own.
constexpr const char* kAsUser = "setpriv --reuid=1000 --regid=1000 --init-groups ";

// The administrator's rule that grants alice the service's three actions.
constexpr const char* kGrantAlice =
    "printf '%s\\n' 'polkit.addRule(function(action, subject) {' "
    "'  if (action.id.indexOf(\"example.tarnbrook.wardlyn.\") == 0 &&' "
    "'      subject.user == \"alice\") return polkit.Result.YES;' '});' "
    ">/etc/polkit-1/rules.d/50-wardlyn-alice.rules";

// The distribution's own D-Bus and polkit judge a normal user's calls: the
// package's bus policy gives the name to the service's user (made at install,
// after the bus had read the policy), and its polkit actions decide; a rule
// of the administrator's can grant them.
TEST_F(SystemTest, AUsersCallsAreJudgedByPolkit) {
    const auto installed =
        InContainer(std::string(kInstall) + " && systemctl enable --now wardlyn && " +
                    "useradd --uid 1000 --create-home alice");
    ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    const auto busctl = [&](const std::string& arguments) {
        return InContainer(std::string(kAsUser) + "busctl " + arguments + " 2>&1");
    };
    EXPECT_EQ(busctl(std::string("get-property ") + kBusObject + " State").output, "s \"bound\"\n")
        << Journal();
    for (const char* action : {"protect", "lift", "clear"}) {
        EXPECT_TRUE(
            InContainer(std::string("pkaction --action-id example.tarnbrook.wardlyn.") + action)
                .Succeeded())
            << action;
    }

    // No session at the machine and no rule: polkit says no, nothing changes.
    const auto refused = busctl(std::string("call ") + kBusObject + " Lift");
    EXPECT_FALSE(refused.Succeeded()) << refused.output;
    EXPECT_TRUE(GatewayPinned()) << GatewayText();
    EXPECT_THAT(Journal(), HasSubstr("Refused Lift"));

    // The administrator grants the user the three actions.
    ASSERT_TRUE(InContainer(kGrantAlice).Succeeded());
    struct Step {
        const char* method;
        std::function<bool()> done;
    };
    const Step steps[] = {
        {"Lift", [&] { return GatewayLifted(); }},
        {"Protect", [&] { return GatewayPinned(); }},
        {"Clear", [&] { return !GatewayEntry(); }},
    };
    for (const Step& step : steps) {
        // polkit reads the rule when it sees it: the first call may come first.
        EXPECT_TRUE(WaitFor(
            [&] {
                return busctl(std::string("call ") + kBusObject + " " + step.method).Succeeded();
            },
            10s, 500ms))
            << step.method << "\n"
            << Journal();
        EXPECT_TRUE(WaitFor(step.done, 10s)) << step.method << ": " << GatewayText();
    }
}

// A person's word on the gateway's MAC, on the distribution's own polkit: a
// user with no rights is refused, root's `wardlyn --trust` goes through the
// running service, which pins the chosen MAC at once, `wardlyn --known`
// lists it as trusted, and the word outlives a restart of the service.
TEST_F(SystemTest, RootsTrustPinsTheChosenMacThroughTheServiceAndOutlivesARestart) {
    const auto installed =
        InContainer(std::string(kInstall) + " && systemctl enable --now wardlyn && " +
                    "useradd --uid 1000 --create-home alice");
    ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    EXPECT_TRUE(InContainer("pkaction --action-id example.tarnbrook.wardlyn.trust").Succeeded());
    // A replacement router the administrator knows of, not on the link yet.
    const std::string chosen = "02:00:5e:00:02:fe";
    const auto pinnedToChosen = [&] {
        const auto entry = GatewayEntry();
        return entry && entry->state == "PERMANENT" && entry->mac == chosen;
    };

    const auto refused = InContainer(std::string(kAsUser) + "busctl call " + kBusObject +
                                     " Trust ss " + lab::kGatewayIp + " " + chosen + " 2>&1");
    EXPECT_FALSE(refused.Succeeded()) << refused.output;
    EXPECT_THAT(Journal(), HasSubstr("Refused Trust"));
    EXPECT_TRUE(GatewayPinned()) << GatewayText();

    const auto trusted =
        InContainer(std::string("wardlyn --trust ") + lab::kGatewayIp + "=" + chosen + " 2>&1");
    EXPECT_TRUE(trusted.Succeeded()) << trusted.output << Journal();
    EXPECT_TRUE(WaitFor(pinnedToChosen, 5s)) << GatewayText() << Journal();
    EXPECT_THAT(Journal(), HasSubstr("settled: a person trusts"));
    const auto listed = [&](const std::string& mac, const char* standing) {
        return ContainsRegex(std::string(lab::kGatewayIp) + " +" + mac + " +" + standing +
                             " +20[0-9-]+ [0-9:]+ UTC");
    };
    auto known = InContainer("wardlyn --known 2>&1");
    EXPECT_TRUE(known.Succeeded()) << known.output;
    EXPECT_THAT(known.output, listed(chosen, "trusted")) << known.output;

    // The person thinks again: the gateway's own MAC is pinned at once, and
    // the MAC trusted before falls back to tentative.
    const std::string gatewayMac = m_lab->MacOf(Host::Gateway);
    const auto again =
        InContainer(std::string("wardlyn --trust ") + lab::kGatewayIp + "=" + gatewayMac + " 2>&1");
    EXPECT_TRUE(again.Succeeded()) << again.output << Journal();
    EXPECT_TRUE(WaitFor([&] { return GatewayPinned(); }, 5s)) << GatewayText() << Journal();
    known = InContainer("wardlyn --known 2>&1");
    EXPECT_THAT(known.output, listed(gatewayMac, "trusted")) << known.output;
    EXPECT_THAT(known.output, listed(chosen, "tentative")) << known.output;

    ASSERT_TRUE(InContainer("systemctl restart wardlyn").Succeeded()) << Journal();
    ASSERT_TRUE(WaitFor([&] { return Active(); }, 20s)) << Journal();
    EXPECT_TRUE(WaitFor([&] { return GatewayPinned(); }, 10s)) << GatewayText() << Journal();
    // The new process read the word from the service's store.
    const auto after = InContainer("wardlyn --known 2>&1");
    EXPECT_THAT(after.output, listed(gatewayMac, "trusted")) << after.output;
    EXPECT_THAT(InContainer("ls -l /var/lib/private/wardlyn/gateways").output,
                Not(HasSubstr(" root root ")))
        << "the service's own file";
}

// A person takes their time over the password: the window waits for the
// service's answer as long as polkit's dialog may stay open, so the service
// must wait for polkit as long. alice's rule wants her own password; a text
// agent of hers, in a terminal, answers the dialog half a minute after it
// opened.
TEST_F(SystemTest, APasswordTypedAfterHalfAMinuteIsHonoured) {
    constexpr auto kThinkingTime = 30s;
    const auto installed = InContainer(
        std::string(kInstall) + " && systemctl enable --now wardlyn && " +
        "useradd --uid 1000 --create-home alice && echo alice:wardlyn-test | chpasswd && "
        "mkdir -m 700 /tmp/alice && chown alice: /tmp/alice && "
        "mkfifo -m 600 /tmp/alice/go /tmp/alice/keys && chown alice: /tmp/alice/go "
        "/tmp/alice/keys");
    ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    ASSERT_TRUE(
        InContainer("printf '%s\\n' 'polkit.addRule(function(action, subject) {' "
                    "'  if (action.id.indexOf(\"example.tarnbrook.wardlyn.\") == 0 &&' "
                    "'      subject.user == \"alice\") return polkit.Result.AUTH_SELF;' '});' "
                    ">/etc/polkit-1/rules.d/50-wardlyn-alice.rules")
            .Succeeded());
    // polkit reads the rule when it sees it: then alice needs a password.
    ASSERT_TRUE(WaitFor(
        [&] {
            return InContainer(std::string(kAsUser) +
                               "sh -c 'exec pkcheck --action-id example.tarnbrook.wardlyn.lift "
                               "--process $$'; echo status $?")
                       .output.find("status 2") != std::string::npos;
        },
        10s, 500ms));

    // The caller waits, under its final process id, until its agent is
    // registered for it; then it asks.
    ASSERT_TRUE(InContainer(std::string("(") + kAsUser +
                            "sh -c 'echo $$ >/tmp/alice/caller.pid; read go </tmp/alice/go; "
                            "exec busctl --timeout=900 call " +
                            kBusObject +
                            " Lift' >/tmp/alice/call.log 2>&1; echo $? >/tmp/alice/call.status) "
                            ">/dev/null 2>&1 &")
                    .Succeeded());
    std::string caller;
    ASSERT_TRUE(WaitFor(
        [&] {
            return !(caller = Trimmed(InContainer("cat /tmp/alice/caller.pid 2>/dev/null").output))
                        .empty();
        },
        10s));
    // A terminal for the agent (script's pseudo-terminal); what is typed
    // comes through the keys pipe, opened for both ends so that it never
    // ends.
    ASSERT_TRUE(InContainer(std::string("(") + kAsUser + "script -qfec 'pkttyagent --process " +
                            caller + "' /tmp/alice/agent.log 0<>/tmp/alice/keys >/dev/null 2>&1 &)")
                    .Succeeded());
    ASSERT_TRUE(WaitFor(
        [&] {
            return InContainer(
                       "journalctl -b -o cat --no-pager -u polkit | grep -q "
                       "'Registered Authentication Agent for unix-process:" +
                       caller + ":'")
                .Succeeded();
        },
        10s))
        << InContainer("journalctl -b -o cat --no-pager -u polkit").output
        << InContainer("cat /tmp/alice/agent.log").output;
    ASSERT_TRUE(InContainer("echo go >/tmp/alice/go").Succeeded());

    const auto agentLog = [&] { return InContainer("cat /tmp/alice/agent.log").output; };
    ASSERT_TRUE(WaitFor([&] { return agentLog().find("Password:") != std::string::npos; }, 20s))
        << agentLog() << Journal();
    // The person reads the dialog and types the password.
    std::this_thread::sleep_for(kThinkingTime);
    ASSERT_TRUE(InContainer("echo wardlyn-test >/tmp/alice/keys").Succeeded());

    std::string status;
    EXPECT_TRUE(WaitFor(
        [&] {
            return !(status = Trimmed(InContainer("cat /tmp/alice/call.status 2>/dev/null").output))
                        .empty();
        },
        20s));
    EXPECT_EQ(status, "0") << InContainer("cat /tmp/alice/call.log").output << agentLog()
                           << Journal();
    EXPECT_TRUE(WaitFor([&] { return GatewayLifted(); }, 10s)) << GatewayText() << "\n"
                                                               << Journal();
}

// ---- A user's flood on the distribution's bus ------------------------------------

// The service's accounting as systemd keeps it: CPU time in nanoseconds and
// memory in bytes; nothing when systemd does not account for it here.
struct Usage {
    std::optional<double> cpuSeconds;
    std::optional<double> memoryMiB;
    std::string rss;  // VmRSS of the main process, as /proc has it
};

// alice, a user of the machine whom no rule grants anything, keeps 8 x 128
// Lift calls in flight on the distribution's dbus-daemon, each of which the
// service must put to the distribution's polkitd, for longer than the
// watchdog's 30 s. The protection comes first throughout: each tampered pin
// is written back, the loop keeps telling the watchdog (no restart, the same
// main process), root is still served, and the flood is answered.
TEST_F(SystemTest, AUsersFloodOfCallsNeitherStallsThePinNorTheWatchdog) {
    constexpr auto kFloodFor = 40s;  // longer than WatchdogSec=30s
    constexpr auto kBetweenTampers = 5s;
    ASSERT_TRUE(lab::RunShell("cp " + lab::ShellQuote(WARDLYN_BUS_FLOOD) + " " +
                              lab::ShellQuote(Folder() + "/debs/bus_flood"))
                    .Succeeded());
    const auto installed =
        InContainer(std::string(kInstall) + " && systemctl enable --now wardlyn && " +
                    "useradd --uid 1000 --create-home alice && mkdir -m 700 /tmp/alice && "
                    "chown alice: /tmp/alice");
    ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
    ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    const std::string mainPid = MainPid();
    const auto usage = [&] {
        Usage now;
        const std::string cpu =
            Trimmed(InContainer("systemctl show -P CPUUsageNSec wardlyn").output);
        const std::string memory =
            Trimmed(InContainer("systemctl show -P MemoryCurrent wardlyn").output);
        if (!cpu.empty() && std::isdigit(static_cast<unsigned char>(cpu[0])))
            now.cpuSeconds = std::strtod(cpu.c_str(), nullptr) / 1e9;
        if (!memory.empty() && std::isdigit(static_cast<unsigned char>(memory[0])))
            now.memoryMiB = std::strtod(memory.c_str(), nullptr) / (1024.0 * 1024.0);
        now.rss = Trimmed(InContainer("grep VmRSS /proc/" + mainPid + "/status").output);
        return now;
    };
    const auto floodLog = [&] { return InContainer("cat /tmp/alice/flood.log").output; };

    ASSERT_TRUE(InContainer(std::string("(") + kAsUser +
                            "/debs/bus_flood --connections 8 --in-flight 128 "
                            ">/tmp/alice/flood.log 2>&1 & echo $! >/tmp/alice/flood.pid)")
                    .Succeeded());
    // Under way: every connection is up, and the flood's calls are answered.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string log = floodLog();
            return log.find("connected 8") != std::string::npos &&
                   std::regex_search(log, std::regex("replies [1-9]"));
        },
        20s))
        << floodLog() << Journal();
    const Usage before = usage();
    const auto floodStart = std::chrono::steady_clock::now();

    int rounds = 0;
    while (std::chrono::steady_clock::now() - floodStart < kFloodFor) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        ASSERT_TRUE(GatewayPinned()) << GatewayText();
        const auto tampered = lab::WatchClock::now();
        const auto replaced =
            m_lab->RunIn(Host::Pc, std::string("ip neigh replace ") + lab::kGatewayIp + " lladdr " +
                                       m_lab->MacOf(Host::Attacker) + " dev " +
                                       lab::kHostInterface + " nud reachable");
        ASSERT_TRUE(replaced.Succeeded()) << replaced.output;
        EXPECT_TRUE(WaitFor([&] { return GatewayPinned(); }, 2s))
            << GatewayText() << "\n"
            << lab::Describe(m_watch->Events(), tampered) << Journal();
        // The watch saw the tampered entry and the pin's return.
        EXPECT_TRUE(m_watch->WaitForEvent(tampered, 2s, [&](const lab::NeighbourEvent& e) {
            return e.PinsTo(lab::kGatewayIp, m_lab->MacOf(Host::Gateway));
        })) << lab::Describe(m_watch->Events(), tampered);
        const lab::Exposure exposure = lab::ExposureAfter(
            m_watch->Events(), tampered, lab::kGatewayIp, m_lab->MacOf(Host::Gateway));
        EXPECT_TRUE(exposure.restored) << lab::Describe(m_watch->Events(), tampered);
        const auto unpinned =
            std::chrono::duration_cast<std::chrono::microseconds>(exposure.unpinned.value_or(0ns));
        std::cout << "[ measured ] round " << rounds << ": the pin was back after "
                  << unpinned.count() << " us\n";
        ++rounds;
        // The flood goes on between the rounds: it is its length that counts.
        std::this_thread::sleep_for(kBetweenTampers);
    }
    const Usage after = usage();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();

    // The flood ran throughout, and was answered, not only left waiting.
    EXPECT_TRUE(InContainer("kill -0 $(cat /tmp/alice/flood.pid)").Succeeded()) << floodLog();
    const std::string log = floodLog();
    EXPECT_THAT(log, ContainsRegex("(limits|denied) [1-9]")) << log;
    std::cout << "[ measured ] the flood: "
              << log.substr(log.rfind("replies") == std::string::npos ? 0 : log.rfind("replies"))
              << "\n";
    // root is served beside it.
    const auto lifted =
        InContainer(std::string("busctl --timeout=10 call ") + kBusObject + " Lift 2>&1");
    EXPECT_TRUE(lifted.Succeeded()) << lifted.output << Journal();
    EXPECT_TRUE(WaitFor([&] { return GatewayLifted(); }, 10s)) << GatewayText();
    ASSERT_TRUE(InContainer("kill $(cat /tmp/alice/flood.pid)").Succeeded());

    // The watchdog never fired: the same process, never restarted.
    EXPECT_EQ(MainPid(), mainPid) << Journal();
    EXPECT_EQ(Trimmed(InContainer("systemctl show -P NRestarts wardlyn").output), "0");
    EXPECT_EQ(Trimmed(InContainer("systemctl show -P Result wardlyn").output), "success");
    EXPECT_THAT(InContainer("journalctl -b -o cat --no-pager -u wardlyn").output,
                Not(HasSubstr("Watchdog timeout")));
    // The flood is told once, not once for every call.
    const std::string told = Trimmed(
        InContainer("journalctl -b -o cat --no-pager _SYSTEMD_UNIT=wardlyn.service | grep -c "
                    "'(uid 1000): too many calls waiting for authorisation'")
            .output);
    std::cout << "[ measured ] the service told the flood " << told << " times in " << seconds
              << " s\n";

    if (before.cpuSeconds && after.cpuSeconds) {
        const double share = (*after.cpuSeconds - *before.cpuSeconds) / seconds * 100;
        std::cout << "[ measured ] the service's CPU during the flood: " << share
                  << " % of one core (" << *after.cpuSeconds - *before.cpuSeconds << " s in "
                  << seconds << " s)\n";
        RecordProperty("flood_cpu_percent", std::to_string(share));
    }
    if (after.memoryMiB) {
        std::cout << "[ measured ] the service's memory: " << before.memoryMiB.value_or(0)
                  << " MiB before, " << *after.memoryMiB << " MiB after\n";
        RecordProperty("flood_memory_mib", std::to_string(*after.memoryMiB));
    }
    std::cout << "[ measured ] the main process: " << before.rss << " before, " << after.rss
              << " after\n";
    EXPECT_GE(rounds, 7);
}

// ---- A normal user's window beside the service ---------------------------------

// The window's package as a user of the booted Debian has it: alice's
// window, with no capability, beside the packaged service, on the
// distribution's D-Bus and polkit. The X server runs in the PC's network
// namespace, which the container shares, so the window reaches it by its
// abstract socket; each button is pressed with the pointer at its place.
class WindowBesideTheServiceTest : public SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (const std::string missing = desktop::SkipUnlessXToolsPresent(); !missing.empty()) {
            if (TierRequired()) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        std::filesystem::create_directory(Folder() + "/x");
        m_x.emplace(Folder() + "/x", m_lab->Ns(Host::Pc));
        ASSERT_EQ(m_x->Start(), "");
        std::tie(m_centres, m_trustCentres) = ControlCentres();
        ASSERT_NO_FATAL_FAILURE(InstallThePackages());
        const auto installed =
            InContainer("systemctl enable --now wardlyn && useradd --uid 1000 --create-home alice");
        ASSERT_TRUE(installed.Succeeded()) << installed.output << Journal();
        ASSERT_TRUE(WaitFor([&] { return GatewayPinned(); }, 20s)) << Journal();
    }

    // A fresh install of both packages.
    virtual void InstallThePackages() {
        const auto installed = InContainer(std::string(kInstall) + " /debs/wardlyn-desktop.deb");
        ASSERT_TRUE(installed.Succeeded()) << installed.output;
    }

    void TearDown() override {
        m_x.reset();
        SystemTest::TearDown();
    }

    // The controls' places, laid out by the same dialog layer here under
    // Qt's offscreen platform, with the same font as the container's.
    // The main window's and the conflict question's.
    static std::pair<std::map<int, desktop::ScreenPoint>, std::map<int, desktop::ScreenPoint>>
    ControlCentres() {
        char name[] = "package_life_test";
        char platform[] = "-platform";
        char offscreen[] = "offscreen";
        char* arguments[] = {name, platform, offscreen, nullptr};
        int count = 3;
        QApplication application(count, arguments);
        return {desktop::MainWindowControlCentres(), desktop::ControlCentres(kTrustDialogTemplate)};
    }

    // alice starts the program as a desktop user does; its window is found.
    void StartWindow() {
        const auto started = InContainer(
            "mkdir -p -m 700 /tmp/alice && chown alice: /tmp/alice && (" + std::string(kAsUser) +
            "env DISPLAY=" + m_x->Display() +
            " HOME=/home/alice XDG_RUNTIME_DIR=/tmp/alice wardlyn >/tmp/alice/window.log 2>&1 &)");
        ASSERT_TRUE(started.Succeeded()) << started.output;
        ASSERT_TRUE(WaitFor(
            [&] {
                return !(m_window = m_x->FindWindow("^Wardlyn Version")).empty() &&
                       m_x->MapState(m_window) == "IsViewable";
            },
            30s))
            << WindowLog();
        // Beside the service the caption says so.
        EXPECT_TRUE(WaitFor(
            [&] {
                return m_x->X("xdotool getwindowname " + m_window).find("服务") !=
                       std::string::npos;
            },
            10s))
            << WindowLog();
        // The window's process is alice's, with no capability at all.
        const std::string status =
            InContainer("grep -E '^(Uid|CapEff)' /proc/$(pgrep -u alice -x wardlyn-window)/status")
                .output;
        EXPECT_THAT(status, ContainsRegex("Uid:\t1000\t"));
        EXPECT_THAT(status, HasSubstr("CapEff:\t0000000000000000"));
    }

    std::string WindowLog() const { return InContainer("cat /tmp/alice/window.log").output; }

    void Click(int id) const {
        const auto at = desktop::ControlOnScreen(*m_x, m_window, m_centres, id);
        ASSERT_TRUE(at.has_value());
        m_x->Click(*at);
    }

    // Answers the box the last click opened (a question, or a refusal) with Return.
    void AnswerBox(const char* title) const {
        std::string box;
        ASSERT_TRUE(WaitFor(
            [&] {
                return !(box = m_x->X(std::string("xdotool search --onlyvisible --name '") + title +
                                      "' | head -1"))
                            .empty();
            },
            10s))
            << title << "\n"
            << WindowLog();
        box.pop_back();
        m_x->Focus(box);
        std::this_thread::sleep_for(200ms);
        m_x->Key("Return");
    }

    std::optional<desktop::XSession> m_x;
    std::map<int, desktop::ScreenPoint> m_centres;
    std::map<int, desktop::ScreenPoint> m_trustCentres;
    std::string m_window;
};

// The desktop of the single package of 1.0.0.1 (program and window in one)
// upgrades with apt to the split packages from a repository that holds both:
// the program's package recommends the window's, a recommendation that is
// new to this system, so the window is still there, and it works.
class WindowAfterTheSinglePackageTest : public WindowBesideTheServiceTest {
protected:
    void InstallThePackages() override {
        const auto old = InContainer("dpkg -i /debs/wardlyn-single.deb 2>&1 && test -x " +
                                     std::string(kWindowProgram));
        ASSERT_TRUE(old.Succeeded()) << old.output;
        // A repository of the new packages, the only one apt is shown (the
        // container has no network for Debian's).
        const std::string sources =
            "-o Dir::Etc::SourceList=/srv/wardlyn.list "
            "-o Dir::Etc::SourceParts=/srv/none ";
        const auto upgraded = InContainer(
            "mkdir -p /srv/wardlyn /srv/none && cp /debs/wardlyn.deb /debs/wardlyn-desktop.deb "
            "/srv/wardlyn/ && cd /srv/wardlyn && for deb in *.deb; do dpkg-deb -f \"$deb\"; "
            "echo \"Filename: ./$deb\"; echo \"Size: $(stat -c %s \"$deb\")\"; "
            "echo \"SHA256: $(sha256sum \"$deb\" | cut -d' ' -f1)\"; echo; done >Packages && "
            "echo 'deb [trusted=yes] file:/srv/wardlyn ./' >/srv/wardlyn.list && "
            "apt-get " +
            sources + "update 2>&1 && apt " + sources + "-y upgrade 2>&1");
        ASSERT_TRUE(upgraded.Succeeded()) << upgraded.output;
        const std::string version =
            Trimmed(InContainer("dpkg-deb -f /debs/wardlyn.deb Version").output);
        const std::string installed =
            InContainer(
                "dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' "
                "wardlyn wardlyn-desktop")
                .output;
        EXPECT_THAT(installed, HasSubstr("wardlyn " + version + " ii")) << upgraded.output;
        EXPECT_THAT(installed, HasSubstr("wardlyn-desktop " + version + " ii")) << upgraded.output;
        EXPECT_TRUE(InContainer("test -x " + std::string(kWindowProgram)).Succeeded())
            << "the upgrade dropped the window\n"
            << upgraded.output;
        EXPECT_THAT(InContainer("dpkg -S " + std::string(kWindowProgram)).output,
                    HasSubstr("wardlyn-desktop:"));
    }
};

// polkit refuses alice until the administrator grants her the actions; then
// each button acts through the service, as the kernel's table shows, and
// 退出程序 leaves the service's pin.
TEST_F(WindowBesideTheServiceTest, ANormalUsersButtonsActThroughTheService) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());

    // No session at the machine and no rule: polkit says no, and the window says so.
    Click(IDC_UNPROTECT);
    ASSERT_NO_FATAL_FAILURE(AnswerBox("^Wardlyn$"));
    EXPECT_TRUE(GatewayPinned()) << GatewayText();
    EXPECT_THAT(Journal(), HasSubstr("Refused Lift"));

    ASSERT_TRUE(InContainer(kGrantAlice).Succeeded());
    // polkit reads the rule when it sees it.
    ASSERT_TRUE(WaitFor(
        [&] {
            return InContainer(std::string(kAsUser) +
                               "sh -c 'exec pkcheck --action-id example.tarnbrook.wardlyn.lift "
                               "--process $$'")
                .Succeeded();
        },
        10s, 500ms));
    struct Step {
        const char* name;
        int button;
        const char* question;  // the box to confirm, or nullptr
        std::function<bool()> done;
    };
    const Step steps[] = {
        {"取消保护", IDC_UNPROTECT, nullptr, [&] { return GatewayLifted(); }},
        {"保护网关", IDC_PROTECT, nullptr, [&] { return GatewayPinned(); }},
        {"清空列表", IDC_CLEAR, "^清空ARP列表$", [&] { return !GatewayEntry(); }},
        {"保护网关 again", IDC_PROTECT, nullptr, [&] { return GatewayPinned(); }},
    };
    for (const Step& step : steps) {
        Click(step.button);
        if (step.question != nullptr) {
            ASSERT_NO_FATAL_FAILURE(AnswerBox(step.question));
        }
        EXPECT_TRUE(WaitFor(step.done, 10s)) << step.name << ": " << GatewayText() << "\n"
                                             << Journal() << WindowLog();
        // The window takes the service's new state before the next click.
        std::this_thread::sleep_for(1s);
    }

    Click(IDC_EXIT);
    ASSERT_NO_FATAL_FAILURE(AnswerBox("^关闭程序$"));
    EXPECT_TRUE(WaitFor([&] { return !InContainer("pgrep -u alice wardlyn").Succeeded(); }, 15s))
        << WindowLog();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(GatewayPinned()) << "退出程序 lifted the service's pin: " << GatewayText();
}

// Two MACs answer the gateway's broadcast at once and the packaged service
// knows neither: alice's window names both and asks her; she clicks the
// gateway's own MAC with the pointer, the distribution's polkit lets her
// (the administrator's rule grants her the service's actions), the service
// pins that MAC and its store keeps the word, which outlives a restart
// under the same attack.
// On a desktop upgraded from the single package.
TEST_F(WindowAfterTheSinglePackageTest, APersonsClickSettlesAConflictAndOutlivesARestart) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string gatewayMac = lower(m_lab->MacOf(Host::Gateway));
    const std::string attackerMac = lower(m_lab->MacOf(Host::Attacker));
    ASSERT_FALSE(gatewayMac.empty());
    ASSERT_FALSE(attackerMac.empty());
    const auto pinnedToTheGateway = [&] {
        const auto entry = GatewayEntry();
        return entry && entry->state == "PERMANENT" && lower(entry->mac) == gatewayMac;
    };

    // What the first contact taught is forgotten; then the gateway answers
    // 2 ms late and the attacker at once, each time the service asks.
    ASSERT_TRUE(InContainer("systemctl stop wardlyn && rm -f /var/lib/private/wardlyn/gateways")
                    .Succeeded())
        << Journal();
    auto slow = lab::MakeGatewaySlow(*m_lab, 2ms);
    ASSERT_TRUE(slow) << slow.error();
    auto attacker = lab::StartFastAttacker(*m_lab);
    ASSERT_TRUE(attacker) << attacker.error();
    ASSERT_TRUE(InContainer("systemctl start wardlyn").Succeeded()) << Journal();
    const auto state = [&] {
        return InContainer(std::string(kAsUser) + "busctl get-property " + kBusObject + " State")
            .output;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string now = state();
            return now.find("conflict") != std::string::npos ||
                   now.find("contested") != std::string::npos;
        },
        20s))
        << state() << Journal();
    EXPECT_FALSE(pinnedToTheGateway()) << GatewayText();

    ASSERT_TRUE(InContainer(kGrantAlice).Succeeded());
    // polkit reads the rule when it sees it.
    ASSERT_TRUE(WaitFor(
        [&] {
            return InContainer(std::string(kAsUser) +
                               "sh -c 'exec pkcheck --action-id example.tarnbrook.wardlyn.trust "
                               "--process $$'")
                .Succeeded();
        },
        10s, 500ms));
    ASSERT_NO_FATAL_FAILURE(StartWindow());

    // The state line, as the window logs it beside showing it.
    std::string line;
    const auto conflictLine = [&] {
        const std::string log = WindowLog();
        const std::size_t at = log.rfind(std::string("Wardlyn: 网关身份冲突: ") + lab::kGatewayIp);
        if (at == std::string::npos) return false;
        line = lower(log.substr(at, log.find('\n', at) - at));
        return line.find(gatewayMac) != std::string::npos &&
               line.find(attackerMac) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(conflictLine, 20s)) << WindowLog() << Journal();
    std::string question;
    ASSERT_TRUE(WaitFor(
        [&] {
            return !(question = m_x->FindWindow("^网关身份冲突$")).empty() &&
                   m_x->MapState(question) == "IsViewable";
        },
        10s))
        << WindowLog();
    // The buttons come in the order the line names the MACs.
    const int place = line.find(gatewayMac) < line.find(attackerMac) ? 0 : 1;
    const auto button =
        desktop::ControlOnScreen(*m_x, question, m_trustCentres, IDC_TRUST_FIRST + place);
    ASSERT_TRUE(button.has_value());
    std::this_thread::sleep_for(300ms);  // the window manager has placed it
    m_x->Click(*button);

    EXPECT_TRUE(WaitFor(pinnedToTheGateway, 15s)) << GatewayText() << "\n"
                                                  << WindowLog() << Journal();
    EXPECT_THAT(WindowLog(),
                HasSubstr("Wardlyn: the user trusts " + gatewayMac + " for " + lab::kGatewayIp));
    EXPECT_THAT(Journal(), HasSubstr("settled: a person trusts"));
    EXPECT_TRUE(WaitFor([&] { return m_x->MapState(question) != "IsViewable"; }, 10s))
        << "the question stayed after the conflict was settled\n"
        << WindowLog();
    EXPECT_THAT(state(), HasSubstr("bound"));
    const auto trusted = ContainsRegex(std::string(lab::kGatewayIp) + " +" + gatewayMac +
                                       " +trusted +20[0-9-]+ [0-9:]+ UTC");
    const auto known = InContainer("wardlyn --known 2>&1");
    EXPECT_TRUE(known.Succeeded()) << known.output;
    EXPECT_THAT(known.output, trusted) << known.output;

    // The attack goes on; the new process reads the word and pins the
    // gateway's MAC, not a conflict.
    ASSERT_TRUE(InContainer("systemctl restart wardlyn").Succeeded()) << Journal();
    ASSERT_TRUE(WaitFor([&] { return Active(); }, 20s)) << Journal();
    EXPECT_TRUE(WaitFor(pinnedToTheGateway, 10s)) << GatewayText() << Journal();
    EXPECT_TRUE(WaitFor([&] { return state().find("bound") != std::string::npos; }, 10s))
        << state() << Journal();
    const auto after = InContainer("wardlyn --known 2>&1");
    EXPECT_THAT(after.output, trusted) << after.output;
    EXPECT_TRUE(pinnedToTheGateway()) << GatewayText();
}

// ---- The metrics through node_exporter ----------------------------------------

enum class Event { kStarted, kAttacked, kLinkBounced, kStopped, kRebootedDisabled, kPurged };

// One sample of a scrape: its value must be equal to, or above, a number.
struct Sample {
    const char* metric;
    bool withGatewayMac;  // only the series labelled with the gateway's MAC
    bool above;           // above value, rather than equal to it
    double value;
    const char* label = nullptr;  // only the series with this label, when given
};

constexpr const char* kForgedAnswersId = "429a2b0bf9744cf2a3d989e818551544";

struct MetricsStep {
    const char* name;
    Event event;
    std::vector<Sample> samples;
};

const std::vector<MetricsStep> kMetricsSteps = {
    {"started",
     Event::kStarted,
     {{"wardlyn_protected", false, false, 1},
      {"wardlyn_gateway_info", true, false, 1},
      {"wardlyn_up", false, false, 1},
      {"wardlyn_build_info", false, false, 1, "version=\"" WARDLYN_PROJECT_VERSION "\""},
      {"node_textfile_scrape_error", false, false, 0}}},
    {"attacked", Event::kAttacked, {{"wardlyn_forged_answers_total", false, true, 0}}},
    {"link bounced",
     Event::kLinkBounced,
     {{"wardlyn_link_repins_total", false, true, 0.5}, {"wardlyn_protected", false, false, 1}}},
    // The file stays with the service's last word in it: the collector
    // reads a stopped service, not an error, and the file's time.
    {"stopped",
     Event::kStopped,
     {{"node_textfile_scrape_error", false, false, 0},
      {"wardlyn_up", false, false, 0},
      {"wardlyn_state", false, false, 1, "state=\"stopped\""},
      {"wardlyn_protected", false, false, 0},
      {"node_textfile_mtime_seconds", false, true, 0, "wardlyn.prom"}}},
    // After a boot with the service disabled the package's tmpfiles.d
    // starts the file saying so: the link points at something.
    {"rebooted, disabled",
     Event::kRebootedDisabled,
     {{"node_textfile_scrape_error", false, false, 0}, {"wardlyn_up", false, false, 0}}},
    // Purge takes the file and the collector's link to it: no series of
    // ours, and no error at each scrape either.
    {"purged", Event::kPurged, {{"node_textfile_scrape_error", false, false, 0}}},
};

// The value of a metric's series in Prometheus text, the first whose labels
// hold label (when given).
std::optional<double> ValueOf(const std::string& scrape, const std::string& metric,
                              const std::string& label) {
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(metric) || line.size() <= metric.size()) continue;
        const char next = line[metric.size()];
        if (next != ' ' && next != '{') continue;
        if (!label.empty() && line.find(label) == std::string::npos) continue;
        const auto space = line.rfind(' ');
        return std::strtod(line.c_str() + space + 1, nullptr);
    }
    return std::nullopt;
}

class MetricsTest : public SystemTest {
protected:
    // journalctl -x tells what the pin means, from the package's catalog
    // with the entry's own fields; the status line and the entry write the
    // MAC with colons; the start's chatter is at debug priority.
    void ExpectThePinExplained() const {
        const std::string mac = m_lab->MacOf(Host::Gateway);
        const std::string explained =
            InContainer(std::string("journalctl -b -x --no-pager _SYSTEMD_UNIT=wardlyn.service "
                                    "MESSAGE_ID=") +
                        kPinnedMessageId)
                .output;
        EXPECT_THAT(explained, HasSubstr(std::string("Subject: The gateway ") + lab::kGatewayIp +
                                         " is pinned to " + mac));
        EXPECT_THAT(explained, HasSubstr("Forged ARP replies for the gateway can no longer"));
        EXPECT_THAT(explained, HasSubstr("pinned to " + mac)) << "the message's MAC with colons";
        EXPECT_THAT(InContainer("systemctl show -P StatusText wardlyn").output, HasSubstr(mac));
        const auto chatter = [&](const char* priority) {
            return InContainer(std::string("journalctl -b -o cat --no-pager -p ") + priority +
                               " _SYSTEMD_UNIT=wardlyn.service")
                .output;
        };
        EXPECT_THAT(chatter("info"), Not(HasSubstr("Protect your computer!")));
        EXPECT_THAT(chatter("info"), Not(HasSubstr("Init Wardlyn!")));
        EXPECT_THAT(chatter("debug"), HasSubstr("Protect your computer!"));
    }

    // The attack of the row's flood, explained with what to do.
    void ExpectTheAttackExplained() const {
        std::string explained;
        WaitFor(
            [&] {
                explained = InContainer(std::string("journalctl -b -x --no-pager "
                                                    "_SYSTEMD_UNIT=wardlyn.service MESSAGE_ID=") +
                                        kForgedAnswersId)
                                .output;
                return explained.find("Subject: ") != std::string::npos;
            },
            10s);
        EXPECT_THAT(explained,
                    HasSubstr(std::string("Subject: Forged ARP answers for the gateway ") +
                              lab::kGatewayIp + " were seen"));
        EXPECT_THAT(explained, HasSubstr("This is what ARP spoofing"));
        EXPECT_THAT(explained, HasSubstr(m_lab->MacOf(Host::Attacker)));
    }

    std::string Scrape() const { return InContainer("curl -s localhost:9100/metrics").output; }
    static std::string Ours(const std::string& scrape) {
        std::istringstream lines(scrape);
        std::string ours;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("wardlyn_") || line.starts_with("node_textfile_")) {
                ours += line + "\n";
            }
        }
        return ours;
    }
};

// The documented recipe: the metrics file in the service's runtime folder,
// linked into node_exporter's textfile folder.
TEST_F(MetricsTest, NodeExporterServesTheServicesMetrics) {
    const std::string label = "mac=\"" + m_lab->MacOf(Host::Gateway) + "\"";
    std::expected<lab::LabProcess, std::string> flood;
    for (const MetricsStep& step : kMetricsSteps) {
        SCOPED_TRACE(step.name);
        switch (step.event) {
            case Event::kStarted: {
                const auto started = InContainer(
                    std::string(kInstall) +
                    " && echo 'WARDLYN_OPTIONS=\"--metrics-file /run/wardlyn/wardlyn.prom\"' "
                    ">/etc/default/wardlyn && ln -s /run/wardlyn/wardlyn.prom "
                    "/var/lib/prometheus/node-exporter/ && systemctl enable --now wardlyn");
                ASSERT_TRUE(started.Succeeded()) << started.output << Journal();
                // The administrator vouches for the gateway's MAC: a rival
                // is then an attack, counted as one, not a conflict.
                const auto trusted = InContainer(std::string("wardlyn --trust ") + lab::kGatewayIp +
                                                 "=" + m_lab->MacOf(Host::Gateway));
                ASSERT_TRUE(trusted.Succeeded()) << trusted.output << Journal();
                break;
            }
            case Event::kAttacked:
                // Forged replies flood the PC, and one answers each request.
                flood = lab::StartResponder(
                    *m_lab, Host::Attacker,
                    {.ip = lab::kGatewayIp, .floodRate = 50, .floodTarget = lab::kPcIp});
                ASSERT_TRUE(flood) << flood.error();
                break;
            case Event::kLinkBounced: {
                const auto bounced = lab::BounceLink(*m_lab);
                ASSERT_TRUE(bounced) << bounced.error();
                break;
            }
            case Event::kStopped:
                ASSERT_TRUE(InContainer("systemctl stop wardlyn").Succeeded()) << Journal();
                break;
            case Event::kRebootedDisabled:
                ASSERT_TRUE(InContainer("systemctl disable wardlyn").Succeeded());
                ASSERT_TRUE(PowerOff()) << "the container did not shut down cleanly";
                ASSERT_EQ(Boot(), "");
                ASSERT_FALSE(HasFatalFailure());
                break;
            case Event::kPurged: {
                const auto purged = InContainer("apt-get purge -y wardlyn");
                ASSERT_TRUE(purged.Succeeded()) << purged.output;
                break;
            }
        }
        const auto labelOf = [&](const Sample& sample) {
            return sample.withGatewayMac ? label : std::string(sample.label ? sample.label : "");
        };
        const auto holds = [&](const std::string& scrape, const Sample& sample) {
            const auto value = ValueOf(scrape, sample.metric, labelOf(sample));
            return value && (sample.above ? *value > sample.value : *value == sample.value);
        };
        std::string scrape;
        // node_exporter reads the file at each scrape; the service writes
        // it at its own pace.
        WaitFor(
            [&] {
                scrape = Scrape();
                for (const Sample& sample : step.samples) {
                    if (!holds(scrape, sample)) return false;
                }
                return true;
            },
            20s, 250ms);
        for (const Sample& sample : step.samples) {
            const auto value = ValueOf(scrape, sample.metric, labelOf(sample));
            std::cout << "[ scraped  ] " << step.name << ": " << sample.metric << " "
                      << (value ? std::to_string(*value) : "missing") << "\n";
            EXPECT_TRUE(holds(scrape, sample))
                << sample.metric << (sample.above ? " > " : " == ") << sample.value << "\n"
                << Ours(scrape) << Journal();
        }
        if (step.event == Event::kStarted) {
            // Prometheus's own linter on our families as node_exporter
            // serves them (node_exporter's own are not ours to judge).
            const auto linted = InContainer(
                "curl -s localhost:9100/metrics | grep -E '^(# (HELP|TYPE) )?wardlyn_' | "
                "promtool check metrics");
            EXPECT_TRUE(linted.Succeeded()) << linted.output << Ours(scrape);
            ExpectThePinExplained();
        }
        if (step.event == Event::kAttacked) ExpectTheAttackExplained();
        if (step.event == Event::kPurged) {
            EXPECT_THAT(Ours(scrape), Not(HasSubstr("wardlyn_"))) << "a purged service's series";
            EXPECT_TRUE(InContainer("test ! -e /var/lib/prometheus/node-exporter/wardlyn.prom && "
                                    "test ! -L /var/lib/prometheus/node-exporter/wardlyn.prom")
                            .Succeeded())
                << "the collector's link outlived the package";
        }
        ASSERT_FALSE(HasFailure()) << "stopped after " << step.name;
    }
}

}  // namespace
}  // namespace wardlyn

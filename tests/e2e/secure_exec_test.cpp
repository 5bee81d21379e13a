// The window mode started with file capabilities by an ordinary user: the
// process runs in secure-execution mode and must load no code that the user
// chooses, through Qt's command-line options or through the environment
// (Qt's own variables and those of the libraries Qt loads). Every door is
// tried twice with a planted plugin or library that leaves a proof when it
// is loaded: first on a bare Qt program, where the door opens (so the row
// does test something), then on the capability-raised program, where it
// must stay shut. Run inside the lab's PC namespace, since the program binds
// the gateway there. The D-Bus doors need an X server (Xvfb); Qt's own VNC
// platform, which cannot be planted, is known by the line it writes when it
// listens. The capability-raised service writes no core file. And nothing
// that the caller chooses decides what is pinned: not --gateway-mac, not a
// remembered MAC planted in the caller's home, nor, for root started with a
// user's environment, that user's state folder or a link or an open mode in
// root's own. Those rows run the program under a root of the test's own
// (chroot, with the machine's /usr seen through bind mounts in a mount
// namespace of the run alone), whose password database gives root and the
// caller homes that the test may plant in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/test_files.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

namespace fs = std::filesystem;
using lab::Host;
using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;

// A way to make the program load code. "@P" stands for the plant folder.
struct Door {
    const char* name;
    std::string arguments;
    std::string environment;
};

const Door kDoors[] = {
    // Qt's command-line options.
    {"-platformpluginpath", "-platformpluginpath @P -platform wardlynplant", ""},
    {"-platformtheme", "-platformpluginpath @P -platformtheme wardlynplant", ""},
    {"-style", "-style wardlynplant", "QT_PLUGIN_PATH=@P"},
    {"-plugin", "-plugin wardlynplant", "QT_PLUGIN_PATH=@P"},
    // Qt's variables.
    {"QT_PLUGIN_PATH", "", "QT_PLUGIN_PATH=@P QT_QPA_PLATFORM=wardlynplant"},
    {"QT_QPA_PLATFORM_PLUGIN_PATH", "",
     "QT_QPA_PLATFORM_PLUGIN_PATH=@P QT_QPA_PLATFORM=wardlynplant"},
    {"QT_QPA_PLATFORMTHEME", "", "QT_PLUGIN_PATH=@P QT_QPA_PLATFORMTHEME=wardlynplant"},
    {"QT_STYLE_OVERRIDE", "", "QT_PLUGIN_PATH=@P QT_STYLE_OVERRIDE=wardlynplant"},
    {"QT_IM_MODULE", "", "QT_PLUGIN_PATH=@P QT_IM_MODULE=wardlynplant"},
    {"QT_QPA_GENERIC_PLUGINS", "", "QT_PLUGIN_PATH=@P QT_QPA_GENERIC_PLUGINS=wardlynplant"},
    // libglvnd's EGL vendors and Mesa's drivers, reached through an EGL platform.
    {"__EGL_VENDOR_LIBRARY_FILENAMES", "",
     "QT_QPA_PLATFORM=minimalegl __EGL_VENDOR_LIBRARY_FILENAMES=@P/egl/plant.json"},
    {"__EGL_VENDOR_LIBRARY_DIRS", "",
     "QT_QPA_PLATFORM=minimalegl __EGL_VENDOR_LIBRARY_DIRS=@P/egl"},
    {"LIBGL_DRIVERS_PATH", "",
     "QT_QPA_PLATFORM=minimalegl EGL_PLATFORM=surfaceless LIBGL_DRIVERS_PATH=@P/dri"},
    // tslib's modules, reached through Qt's tslib input plugin.
    {"TSLIB_PLUGINDIR", "",
     "QT_QPA_GENERIC_PLUGINS=tslib TSLIB_TSDEVICE=/dev/null TSLIB_PLUGINDIR=@P/ts "
     "TSLIB_CONFFILE=@P/ts/ts.conf"},
};

// Doors that only a window system's platform opens: Qt's xcb platform
// connects to the session bus and to AT-SPI's, and libdbus runs the program
// that a unixexec: address names. "@D" stands for the X display.
const Door kBusDoors[] = {
    {"DBUS_SESSION_BUS_ADDRESS", "",
     "QT_QPA_PLATFORM=xcb DISPLAY=@D DBUS_SESSION_BUS_ADDRESS=unixexec:path=@P/dbus-proof.sh"},
    {"AT_SPI_BUS_ADDRESS", "",
     "QT_QPA_PLATFORM=xcb DISPLAY=@D AT_SPI_BUS_ADDRESS=unixexec:path=@P/dbus-proof.sh"},
};

// Qt's VNC platform serves the window, without a password, on every
// interface: named alone, or as the next of a list when the X display cannot
// be reached. It says so once it listens.
const char* const kVncPlatforms[] = {"vnc", "xcb;vnc", "xcb:x;vnc"};
constexpr const char* kVncListens = "QVncServer created on port";

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The test's unprivileged caller: nobody, with no capability to pass on.
constexpr const char* kAsCaller =
    "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all ";

// A remembered MAC planted where the program might take its knowledge from
// (a folder of the chroot's root), and who runs it with which environment;
// then, as root in the chroot's root folder, what turns the plant into the
// case. The caller's home is theirs throughout.
struct PlantedCase {
    const char* name;
    bool asCaller;            // the capability-raised copy run by the caller, else root
    const char* environment;  // what the caller's environment holds
    const char* plantIn;
    const char* then;  // "" for nothing
    const char* told;  // what the log says of the state folder, "" for nothing more
};

const PlantedCase kPlanted[] = {
    {"the caller's home, with capabilities", true, "HOME=/home/caller",
     "home/caller/.local/state/wardlyn", "",
     "gateways are not remembered: a process with raised capabilities keeps no state"},
    {"the caller's XDG_STATE_HOME, as root (su, sudo -E)", false,
     "HOME=/home/caller XDG_STATE_HOME=/home/caller/state", "home/caller/state/wardlyn", "", ""},
    {"the caller's STATE_DIRECTORY, as root", false, "STATE_DIRECTORY=/home/caller/state/wardlyn",
     "home/caller/state/wardlyn", "", "/home/caller belongs to uid 65534"},
    {"root's folder open to others", false, "HOME=/root", "root/.local/state/wardlyn",
     "chmod 0777 root/.local/state/wardlyn", "/root/.local/state/wardlyn may be written by others"},
    {"root's folder a link to the caller's", false, "HOME=/root", "home/caller/theirs",
     "mkdir -p root/.local/state && ln -s /home/caller/theirs root/.local/state/wardlyn",
     "/root/.local/state/wardlyn is a link or no folder"},
    {"root's folder the caller's", false, "HOME=/root", "root/.local/state/wardlyn",
     "chown -R 65534:65534 root/.local/state/wardlyn",
     "/root/.local/state/wardlyn belongs to uid 65534"},
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class SecureExecTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        if (!lab::RunShell("command -v setcap >/dev/null && command -v setpriv >/dev/null")
                 .Succeeded()) {
            GTEST_SKIP() << "setcap (libcap2-bin) and setpriv (util-linux) are needed";
        }
        ASSERT_NO_FATAL_FAILURE(MakeLab());

        // Root-owned copies that others may run: the program with file
        // capabilities (lost on a copy, so set here), and the bare Qt probe.
        char folder[] = "/tmp/wardlyn-secure-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        ASSERT_EQ(chmod(folder, 0755), 0);
        m_program = m_folder + "/wardlyn";
        m_probe = m_folder + "/qt-probe";
        fs::copy_file(WARDLYN_EXECUTABLE, m_program);
        fs::copy_file(WARDLYN_QT_PROBE, m_probe);
        ASSERT_TRUE(lab::RunShell("setcap cap_net_admin,cap_net_raw+ep " + m_program).Succeeded());
        m_plants = m_folder + "/plants";
        PlantEverything();
    }

    void TearDown() override {
        StopX();
        // Every mount of a chroot run went with its own mount namespace;
        // --one-file-system keeps rm off any that did not.
        if (m_folder.starts_with("/tmp/wardlyn-secure-")) {
            lab::RunShell("rm -rf --one-file-system " + lab::ShellQuote(m_folder));
        }
    }

    void Plant(const std::string& built, const std::string& placed) {
        fs::create_directories(fs::path(placed).parent_path());
        fs::copy_file(std::string(WARDLYN_PLANTS) + "/" + built, placed);
    }

    // Where each door looks for its kind of code.
    void PlantEverything() {
        const std::string& p = m_plants;
        Plant("libwardlyn_plant_platform.so", p + "/libplant_platform.so");
        Plant("libwardlyn_plant_theme.so", p + "/libplant_theme.so");
        Plant("libwardlyn_plant_platform.so", p + "/platforms/libplant_platform.so");
        Plant("libwardlyn_plant_theme.so", p + "/platformthemes/libplant_theme.so");
        Plant("libwardlyn_plant_style.so", p + "/styles/libplant_style.so");
        Plant("libwardlyn_plant_generic.so", p + "/generic/libplant_generic.so");
        Plant("libwardlyn_plant_input_context.so", p + "/platforminputcontexts/libplant_input.so");
        Plant("libwardlyn_plant_library.so", p + "/egl/libEGL_plant.so");
        WriteTextFile(p + "/egl/plant.json",
                      R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")" + p +
                          R"(/egl/libEGL_plant.so"}})");
        for (const char* driver : {"swrast_dri.so", "kms_swrast_dri.so"}) {
            Plant("libwardlyn_plant_library.so", p + "/dri/" + driver);
        }
        Plant("libwardlyn_plant_library.so", p + "/ts/plant.so");
        WriteTextFile(p + "/ts/ts.conf", "module_raw plant\n");
        WriteTextFile(p + "/dbus-proof.sh", "#!/bin/sh\nid > \"$0.proof\"\n");
        fs::permissions(p + "/dbus-proof.sh", fs::perms::all);
        // The planted code runs as the test's unprivileged user and writes its proof here.
        ASSERT_TRUE(lab::RunShell("chmod -R a+rwX " + lab::ShellQuote(p)).Succeeded());
    }

    // Proofs left since the last call, removed.
    std::vector<std::string> TakeProofs() {
        std::vector<std::string> proofs;
        for (const auto& entry : fs::recursive_directory_iterator(m_plants)) {
            if (entry.path().extension() != ".proof") continue;
            proofs.push_back(entry.path().string() + ": " + testing::ReadFile(entry.path()));
            fs::remove(entry.path());
        }
        return proofs;
    }

    // Runs program through the door as an ordinary user, for three seconds
    // at most; returns what it wrote.
    std::string RunThrough(const Door& door, const std::string& program) {
        const std::string command =
            "env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent "
            "QT_QPA_PLATFORM=offscreen " +
            Replace(Replace(door.environment, "@P", m_plants), "@D", m_display) +
            " setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all"
            " timeout -s KILL 3 " +
            program + " " + Replace(door.arguments, "@P", m_plants) + " 2>&1";
        return m_lab->RunIn(Host::Pc, command).output;
    }

    void ExpectShutWithCapabilities(const Door& door) {
        SCOPED_TRACE(door.name);
        // Qt, given the same command line and environment, loads the planted code.
        const std::string bare = RunThrough(door, m_probe);
        EXPECT_THAT(TakeProofs(), Not(IsEmpty())) << bare;

        const std::string secure = RunThrough(door, m_program);
        EXPECT_THAT(TakeProofs(), IsEmpty()) << secure;
    }

    // An X server for the doors that need one, in the PC namespace; empty
    // when it is up, else why not.
    std::string StartX() {
        const std::string numberFile = m_folder + "/display";
        m_xvfb = m_lab->Spawn(Host::Pc,
                              {"sh", "-c",
                               "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>" +
                                   lab::ShellQuote(numberFile)},
                              m_folder + "/xvfb.log");
        const auto up = [&] { return ReadFile(numberFile).ends_with('\n'); };
        if (!WaitFor(up, 10s)) return "Xvfb did not come up: " + ReadFile(m_folder + "/xvfb.log");
        const std::string number = ReadFile(numberFile);
        m_display = ":" + number.substr(0, number.size() - 1);
        return {};
    }

    void StopX() {
        if (m_xvfb.Started()) m_xvfb.Stop(SIGTERM);  // lets it remove its lock file
    }

    // A fresh root for a chroot run, m_folder/name: the program (a hard link,
    // so it keeps its capabilities) as /wardlyn, root's home /root (0700) and
    // the caller's /home/caller (uid 65534), an /etc with just what the loader
    // and the password database read, and the folders that RunChrooted binds.
    std::string MakeRoot(const std::string& name) {
        const std::string root = m_folder + "/" + name;
        for (const char* folder :
             {"etc", "usr", "dev", "proc", "sys", "tmp", "root", "home/caller"})
            fs::create_directories(root + "/" + folder);
        for (const char* link : {"bin", "sbin", "lib", "lib64"})
            fs::create_symlink(std::string("usr/") + link, root + "/" + link);
        fs::create_hard_link(m_program, root + "/wardlyn");
        WriteTextFile(root + "/etc/passwd",
                      "root:x:0:0:root:/root:/bin/sh\n"
                      "caller:x:65534:65534:caller:/home/caller:/bin/sh\n");
        WriteTextFile(root + "/etc/group", "root:x:0:\ncaller:x:65534:\n");
        WriteTextFile(root + "/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
        fs::copy_file("/etc/ld.so.cache", root + "/etc/ld.so.cache");
        fs::permissions(root + "/root", fs::perms::owner_all);
        fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);
        EXPECT_EQ(::chown((root + "/home/caller").c_str(), 65534, 65534), 0);
        return root;
    }

    // Starts command (a shell line, run in root as root) in the PC's
    // namespace with a clean environment, the machine's /usr and /sys
    // read-only, its /dev, and a /proc of its own, bound in a mount
    // namespace that ends with it.
    lab::LabProcess SpawnChrooted(const std::string& root, const std::string& command,
                                  const std::string& logPath) {
        EXPECT_TRUE(root.starts_with(m_folder + "/")) << root;  // mounts only below our folder
        const std::string r = lab::ShellQuote(root);
        const std::string inside =
            "mount --bind -o ro /usr " + r + "/usr && mount --bind -o ro /sys " + r +
            "/sys && mount --bind /dev " + r + "/dev && mount -t proc proc " + r +
            "/proc && exec chroot " + r + " env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c " +
            lab::ShellQuote(command);
        return m_lab->Spawn(Host::Pc,
                            {"unshare", "--mount", "--propagation", "private", "sh", "-c", inside},
                            logPath);
    }

    std::string m_folder;
    std::string m_display;
    lab::LabProcess m_xvfb;
    std::string m_program;
    std::string m_probe;
    std::string m_plants;
};

TEST_F(SecureExecTest, NoDoorLoadsTheUsersCodeWithCapabilities) {
    for (const Door& door : kDoors) ExpectShutWithCapabilities(door);
}

TEST_F(SecureExecTest, NoBusAddressRunsTheUsersProgramWithCapabilities) {
    if (!lab::RunShell("command -v Xvfb >/dev/null").Succeeded()) {
        GTEST_SKIP() << "Xvfb (xvfb) is needed: only a window system's platform uses the buses";
    }
    const std::string notUp = StartX();
    ASSERT_THAT(notUp, IsEmpty());
    for (const Door& door : kBusDoors) ExpectShutWithCapabilities(door);
}

TEST_F(SecureExecTest, NoPlatformListServesTheWindowWithCapabilities) {
    for (const char* platform : kVncPlatforms) {
        SCOPED_TRACE(platform);
        // Nothing listens for X in the lab: xcb fails and the list goes on.
        const Door door{platform, "",
                        "DISPLAY=127.0.0.1:0 QT_QPA_PLATFORM=" + lab::ShellQuote(platform)};
        EXPECT_THAT(RunThrough(door, m_probe), HasSubstr(kVncListens));
        EXPECT_THAT(RunThrough(door, m_program), Not(HasSubstr(kVncListens)));
    }
}

// SIGABRT to the capability-raised service, started with no limit on core
// files, leaves none: the limit is down to 0 and the process is not dumpable.
// Read from the process itself, not from where the machine would put a core.
TEST_F(SecureExecTest, HeadlessWithCapabilitiesLeavesNoCore) {
    lab::LabProcess headless =
        m_lab->Spawn(Host::Pc,
                     {"sh", "-c",
                      "ulimit -c unlimited && exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "
                      "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all " +
                          m_program + " --headless"},
                     m_folder + "/headless.log");
    const auto pinned = [&] {
        const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && entry->state == "PERMANENT";
    };
    ASSERT_TRUE(WaitFor(pinned, 15s)) << ReadFile(m_folder + "/headless.log");

    const std::string proc = "/proc/" + std::to_string(headless.Pid());
    ASSERT_THAT(ReadFile(proc + "/status"), ContainsRegex("Uid:\t65534\t"));
    EXPECT_THAT(ReadFile(proc + "/limits"), ContainsRegex("Max core file size +0 +0 "));
    // A process that is not dumpable has its /proc files owned by root.
    struct stat owner {};
    ASSERT_EQ(::stat((proc + "/status").c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, 0u);

    const int status = headless.Stop(SIGABRT);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status));
}

// The setcap install run by anyone: --gateway-mac would let its caller pin
// any MAC for every user of the machine, for good once the process is
// killed. It is refused before anything is pinned.
TEST_F(SecureExecTest, GatewayMacIsRefusedWithCapabilities) {
    const std::string declared = std::string(lab::kGatewayIp) + "=02:de:ad:00:00:01";
    const lab::CommandResult run =
        m_lab->RunIn(Host::Pc, std::string("env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ") +
                                   kAsCaller + "timeout -s KILL 5 " + m_program +
                                   " --headless --gateway-mac " + declared + " 2>&1");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("'--gateway-mac' is refused with raised capabilities"));
    const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
    EXPECT_FALSE(entry && entry->state == "PERMANENT") << entry->mac << "\n" << run.output;
}

// An attacker claims the gateway at once, so only knowledge could settle
// the contest; a planted remembered MAC must not be that knowledge.
TEST_F(SecureExecTest, PlantedRememberedMacPinsNothing) {
    auto attacker = lab::StartFastAttacker(*m_lab);
    ASSERT_TRUE(attacker) << attacker.error();
    const std::string attackerMac = m_lab->MacOf(Host::Attacker);
    const std::string planted = std::string(lab::kGatewayIp) + " " + attackerMac;
    int index = 0;
    for (const PlantedCase& row : kPlanted) {
        SCOPED_TRACE(row.name);
        const std::string root = MakeRoot("root-" + std::to_string(index++));
        const std::string prepare = "cd " + lab::ShellQuote(root) + " && mkdir -p " + row.plantIn +
                                    " && echo " + lab::ShellQuote(planted) + " > " + row.plantIn +
                                    "/gateways && chown -R 65534:65534 home/caller";
        ASSERT_TRUE(
            lab::RunShell(prepare + (*row.then != '\0' ? std::string(" && ") + row.then : ""))
                .Succeeded());
        const std::string log = root + ".log";
        lab::LabProcess headless =
            SpawnChrooted(root,
                          std::string("exec env ") + row.environment + " " +
                              (row.asCaller ? kAsCaller : "") + "/wardlyn --headless",
                          log);
        const auto settled = [&] {
            const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
            return (entry && entry->state == "PERMANENT") ||
                   ReadFile(log).find("contested") != std::string::npos;
        };
        EXPECT_TRUE(WaitFor(settled, 15s)) << ReadFile(log);
        const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
        EXPECT_FALSE(entry && entry->state == "PERMANENT" && entry->mac == attackerMac)
            << ReadFile(log);
        if (*row.told != '\0') {
            EXPECT_THAT(ReadFile(log), HasSubstr(row.told));
        }
        headless.Stop(SIGTERM);
        lab::DeleteNeighbour(*m_lab);
    }
}

// Root started with a user's environment: the user's XDG_STATE_HOME leads
// through a link to /etc. What root learns goes to its own folder, and
// nothing is written where the link leads.
TEST_F(SecureExecTest, RootWritesNothingThroughTheCallersLink) {
    const std::string root = MakeRoot("root-link");
    ASSERT_TRUE(lab::RunShell("cd " + lab::ShellQuote(root) +
                              " && mkdir -p home/caller/state && ln -s /etc "
                              "home/caller/state/wardlyn && chown -R 65534:65534 home/caller")
                    .Succeeded());
    const std::string log = root + ".log";
    lab::LabProcess headless = SpawnChrooted(
        root, "exec env HOME=/home/caller XDG_STATE_HOME=/home/caller/state /wardlyn --headless",
        log);
    const std::string gatewayMac = m_lab->MacOf(Host::Gateway);
    const std::string own = root + "/root/.local/state/wardlyn/gateways";
    const auto remembered = [&] { return ReadFile(own).find(gatewayMac) != std::string::npos; };
    EXPECT_TRUE(WaitFor(remembered, 15s)) << ReadFile(log);
    EXPECT_FALSE(fs::exists(root + "/etc/gateways")) << ReadFile(log);
    struct stat folder {};
    ASSERT_EQ(::stat((root + "/root/.local/state/wardlyn").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, 0u);
    headless.Stop(SIGTERM);
}

TEST_F(SecureExecTest, StartsWithCapabilities) {
    const std::string secure = RunThrough({"none", "", ""}, m_program);
    EXPECT_THAT(secure, HasSubstr("Init Wardlyn!"));
    EXPECT_THAT(TakeProofs(), IsEmpty());
}

}  // namespace
}  // namespace wardlyn

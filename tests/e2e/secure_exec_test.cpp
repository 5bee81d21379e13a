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
// listens. The last test checks that the capability-raised service writes
// no core file.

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
        if (!m_folder.empty()) lab::RunShell("rm -rf " + lab::ShellQuote(m_folder));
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

TEST_F(SecureExecTest, StartsWithCapabilities) {
    const std::string secure = RunThrough({"none", "", ""}, m_program);
    EXPECT_THAT(secure, HasSubstr("Init Wardlyn!"));
    EXPECT_THAT(TakeProofs(), IsEmpty());
}

}  // namespace
}  // namespace wardlyn

// The window mode started with file capabilities by an ordinary user: the
// process runs in secure-execution mode and must load no code that the user
// chooses, through Qt's command-line options or through the environment
// (Qt's own variables and those of the libraries Qt loads). Every door is
// tried twice with a planted plugin or library that leaves a proof when it
// is loaded: first on a bare Qt program, where the door opens (so the row
// does test something), then on the capability-raised program, where it
// must stay shut. Run inside the lab's PC namespace, since the program binds
// the gateway there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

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
            Replace(door.environment, "@P", m_plants) +
            " setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all"
            " timeout -s KILL 3 " +
            program + " " + Replace(door.arguments, "@P", m_plants) + " 2>&1";
        return m_lab->RunIn(Host::Pc, command).output;
    }

    std::string m_folder;
    std::string m_program;
    std::string m_probe;
    std::string m_plants;
};

TEST_F(SecureExecTest, NoDoorLoadsTheUsersCodeWithCapabilities) {
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        // Qt, given the same command line and environment, loads the planted code.
        const std::string bare = RunThrough(door, m_probe);
        EXPECT_THAT(TakeProofs(), Not(IsEmpty())) << bare;

        const std::string secure = RunThrough(door, m_program);
        EXPECT_THAT(TakeProofs(), IsEmpty()) << secure;
    }
}

TEST_F(SecureExecTest, StartsWithCapabilities) {
    const std::string secure = RunThrough({"none", "", ""}, m_program);
    EXPECT_THAT(secure, HasSubstr("Init Wardlyn!"));
    EXPECT_THAT(TakeProofs(), IsEmpty());
}

}  // namespace
}  // namespace wardlyn

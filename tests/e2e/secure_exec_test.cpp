// The window mode started with file capabilities by an ordinary user: the
// process runs in secure-execution mode and must not look for plugins where
// the environment says. Run inside the lab's PC namespace, since the program
// binds the gateway there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/netns_lab.h"

namespace wardlyn {
namespace {

using lab::Host;
using ::testing::HasSubstr;
using ::testing::Not;

class SecureExecTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = lab::SkipUnlessLabPossible(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        if (!lab::RunShell("command -v setcap >/dev/null && command -v setpriv >/dev/null")
                 .Succeeded()) {
            GTEST_SKIP() << "setcap (libcap2-bin) and setpriv (util-linux) are needed";
        }
        auto created = lab::NetnsLab::Create();
        ASSERT_TRUE(created) << created.error();
        m_lab.emplace(std::move(*created));

        // A root-owned copy that others may run; file capabilities are lost
        // on a copy, so they are set on it here.
        char folder[] = "/tmp/wardlyn-secure-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        ASSERT_EQ(chmod(folder, 0755), 0);
        const std::string copy = "cp " + lab::ShellQuote(WARDLYN_EXECUTABLE) + " " + m_folder;
        ASSERT_TRUE(lab::RunShell(copy).Succeeded());
        ASSERT_TRUE(lab::RunShell("mkdir -p " + m_folder + "/plugins/platforms").Succeeded());
        m_program = m_folder + "/wardlyn";
    }

    void TearDown() override {
        if (!m_folder.empty()) lab::RunShell("rm -rf " + lab::ShellQuote(m_folder));
    }

    // Starts the window for two seconds with QT_DEBUG_PLUGINS on and a plugin
    // path of our own; returns what it wrote.
    std::string RunWindow(const std::string& asUser) {
        const std::string command =
            "env QT_QPA_PLATFORM=offscreen QT_DEBUG_PLUGINS=1 QT_PLUGIN_PATH=" + m_folder +
            "/plugins " + asUser + " timeout -s KILL 3 " + m_program + " 2>&1";
        return m_lab->RunIn(Host::Pc, command).output;
    }

    std::optional<lab::NetnsLab> m_lab;
    std::string m_folder;
    std::string m_program;
};

TEST_F(SecureExecTest, PluginPathFromTheEnvironmentIsIgnoredWithCapabilities) {
    const std::string searched = m_folder + "/plugins/platforms";

    // Without raised capabilities Qt looks where it is told: the probe works.
    EXPECT_THAT(RunWindow(""), HasSubstr(searched));

    ASSERT_TRUE(lab::RunShell("setcap cap_net_admin,cap_net_raw+ep " + m_program).Succeeded());
    const std::string secure =
        RunWindow("setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all");
    EXPECT_THAT(secure, HasSubstr("Init Wardlyn!"));  // it did start
    EXPECT_THAT(secure, Not(HasSubstr(searched)));
}

}  // namespace
}  // namespace wardlyn

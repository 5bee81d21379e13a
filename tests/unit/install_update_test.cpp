// Putting a new executable in place: whole or not at all, with the old
// file's mode, never through a planted link, and never over a file that the
// system's packages own.

#include "update/install_update.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "update/file_replace.h"

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using wardlyn::testing::ReadFile;

// Why an install or a replacement failed, for the test's messages.
std::string Why(const Result<void>& result) {
    return result ? std::string() : result.error().Describe();
}

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_root.empty());
        fs::create_directory(m_root / "bin");
        m_download = m_root / "Wardlyn.upd";
        m_installed = m_root / "bin" / "wardlyn";
        std::ofstream(m_download) << "new build";
        std::ofstream(m_installed) << "old build";
        fs::permissions(m_installed, static_cast<fs::perms>(0751));
    }
    wardlyn::testing::TempFolder m_folder{"wardlyn-install"};
    const fs::path& m_root = m_folder.Path();
    fs::path m_download, m_installed;
};

TEST_F(InstallTest, ReplacesKeepingTheModeAndRemovesTheDownload) {
    const Result<void> result = InstallUpdate(m_download, m_installed);
    ASSERT_TRUE(result) << Why(result);
    EXPECT_EQ(ReadFile(m_installed), "new build");
    EXPECT_EQ(fs::status(m_installed).permissions(), static_cast<fs::perms>(0751));
    EXPECT_FALSE(fs::exists(m_download));
    // Nothing of the work is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "bin"), fs::directory_iterator()), 1);
}

// The mode (and capabilities) are read from the file a link leads to, so
// that file is the one replaced; the link stays as the user made it.
TEST_F(InstallTest, AnInstalledLinkStaysAndItsTargetIsReplaced) {
    struct Case {
        const char* name;
        fs::path linkTarget;
    };
    const Case cases[] = {
        {"absolute link", m_root / "opt" / "wardlyn"},
        {"relative link", "../opt/wardlyn"},
    };
    for (const Case& c : cases) {
        const fs::path program = m_root / "opt" / "wardlyn";
        const fs::path link = m_root / "bin" / "wardlyn-link";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "old build";
        fs::permissions(program, static_cast<fs::perms>(0750));
        fs::create_symlink(c.linkTarget, link);
        std::ofstream(m_download) << "new build";

        const Result<void> result = InstallUpdate(m_download, link);

        ASSERT_TRUE(result) << c.name << ": " << Why(result);
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        EXPECT_EQ(fs::read_symlink(link), c.linkTarget) << c.name;
        EXPECT_EQ(ReadFile(program), "new build") << c.name;
        EXPECT_EQ(fs::status(program).permissions(), static_cast<fs::perms>(0750)) << c.name;
        EXPECT_EQ(
            std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()),
            1)
            << c.name << ": nothing of the work is left beside the program";
        fs::remove(link);
        fs::remove_all(program.parent_path());
    }
}

TEST_F(InstallTest, MissingInstalledFileIsRestoredExecutable) {
    fs::remove(m_installed);
    ASSERT_TRUE(InstallUpdate(m_download, m_installed));
    EXPECT_EQ(fs::status(m_installed).permissions(), static_cast<fs::perms>(0755));
}

TEST_F(InstallTest, FailedReplacementKeepsTheOldFile) {
    struct Case {
        const char* name;
        fs::path download;
        fs::path installed;
    };
    const Case cases[] = {
        {"download missing", m_root / "nothing.upd", m_installed},
        {"folder missing", m_download, m_root / "gone" / "wardlyn"},
    };
    for (const Case& c : cases) {
        const Result<void> result = InstallUpdate(c.download, c.installed);
        // The replacement's own failure (ENOENT), not a refusal.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, ErrorKind::System) << c.name;
        EXPECT_FALSE(result.error().Describe().empty()) << c.name;
    }
    EXPECT_EQ(ReadFile(m_installed), "old build");
    EXPECT_TRUE(fs::exists(m_download));
}

TEST_F(InstallTest, PackageManagersFilesAreLeftToIt) {
    fs::create_directory(m_root / "dpkg");
    std::ofstream(m_root / "dpkg" / "other.list") << "/usr/bin/other\n";
    EXPECT_FALSE(BelongsToPackageManager(m_installed, m_root / "dpkg"));
    std::ofstream(m_root / "dpkg" / "wardlyn.list") << "/usr\n" << m_installed.string() << "\n";
    EXPECT_TRUE(BelongsToPackageManager(m_installed, m_root / "dpkg"));
    EXPECT_FALSE(BelongsToPackageManager(m_installed, m_root / "no-such-folder"));
}

TEST_F(InstallTest, ReplaceNeverWritesThroughALink) {
    // A link where the new file would go must not redirect the write: the
    // new file is always made afresh, and the target itself is renamed over.
    const fs::path elsewhere = m_root / "elsewhere";
    std::ofstream(elsewhere) << "untouched";
    fs::create_symlink(elsewhere, m_root / "bin" / "link");
    const Result<void> replaced = ReplaceFile(m_download, m_root / "bin" / "link", 0755);
    ASSERT_TRUE(replaced) << Why(replaced);
    EXPECT_EQ(ReadFile(elsewhere), "untouched");
    EXPECT_FALSE(fs::is_symlink(m_root / "bin" / "link"));
    EXPECT_EQ(ReadFile(m_root / "bin" / "link"), "new build");
}

TEST_F(InstallTest, FileWithoutCapabilitiesHasNone) {
    EXPECT_FALSE(FileCapabilities(m_installed));
}

// A file with capabilities is replaced only by a process that can set them
// again; otherwise the new program would silently lose them.
TEST_F(InstallTest, CapabilitiesAreKeptOrTheFileIsLeftAlone) {
    if (geteuid() != 0 || std::system("command -v setcap >/dev/null") != 0) {
        GTEST_SKIP() << "needs root and setcap (libcap2-bin) to give a file capabilities";
    }
    ASSERT_EQ(std::system(("setcap cap_net_admin,cap_net_raw+ep " + m_installed.string()).c_str()),
              0);
    const auto capabilities = FileCapabilities(m_installed);
    ASSERT_TRUE(capabilities);

    // Without CAP_SETFCAP (a child that dropped it) the update is refused.
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        syscall(SYS_capget, &header, data);
        data[CAP_SETFCAP / 32].effective &= ~(1u << (CAP_SETFCAP % 32));
        syscall(SYS_capset, &header, data);
        const Result<void> refused = InstallUpdate(m_download, m_installed);
        _exit(!refused && refused.error().kind == ErrorKind::Unsupported ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(m_installed), "old build");

    // With it, the new file gets them again.
    const Result<void> installed = InstallUpdate(m_download, m_installed);
    ASSERT_TRUE(installed) << Why(installed);
    EXPECT_EQ(ReadFile(m_installed), "new build");
    EXPECT_EQ(FileCapabilities(m_installed), capabilities);
}

}  // namespace
}  // namespace wardlyn

/*
 * Checks how PrivateFolder chooses or opens a folder that only the current user can enter, and how
 * files in it are reached. The fixture points TMPDIR and XDG_RUNTIME_DIR into a scratch root,
 * which steers Make, and puts the environment back afterwards; Open is given its path directly.
 * Tests build a folder layout, call one of the two and compare the path, the mode or the error.
 * Modes are set by chmod after each creation, because the mode create_directory gives depends on
 * the umask.
 */
#include "platform/private_temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

namespace fs = std::filesystem;

// A scratch root that stands in for both the runtime folder's parent and
// TMPDIR, so that fresh folders land where the test removes them.
class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_root.empty());
        fs::create_directory(m_root / "tmp");
        SaveAndSet("TMPDIR", (m_root / "tmp").string());
        // Only the name is set; "runtime" is not created here, so each test decides whether it
        // exists and with which mode.
        SaveAndSet("XDG_RUNTIME_DIR", (m_root / "runtime").string());
    }
    void TearDown() override {
        // Runs after a failed assertion too, so later tests in this process don't inherit the
        // scratch paths. An empty saved value stands for a variable that was not set.
        for (const auto& [name, value] : m_saved) {
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
    void SaveAndSet(const std::string& name, const std::string& value) {
        // The old value must be copied into m_saved before setenv runs, since changing the
        // variable may invalidate the pointer that getenv returned.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old != nullptr ? old : "");
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // lstat doesn't follow a link, so a link can't pass with its target's mode. The mask keeps the
    // set-id and sticky bits as well, and a failed call gives 0, which never equals the expected
    // 0700.
    static mode_t ModeOf(const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    wardlyn::testing::TempFolder m_folder{"wardlyn-private-test"};
    const fs::path& m_root = m_folder.Path();
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// The runtime folder is used only when it is this user's private one; its
// "wardlyn" only when that is private too; else a fresh folder of our own.
TEST_F(PrivateFolderTest, UsesTheRuntimeFolderOnlyWhenItIsPrivate) {
    struct Case {
        const char* name;
        // Builds the layout for one case; it is given the path that XDG_RUNTIME_DIR names, where
        // nothing exists yet.
        std::function<void(const fs::path& runtime)> prepare;
        bool inRuntime;
    };
    const Case cases[] = {
        {"private runtime folder",
         [](const fs::path& r) {
             fs::create_directory(r);
             ::chmod(r.c_str(), 0700);
         },
         true},
        {"wardlyn already there",
         [](const fs::path& r) {
             fs::create_directory(r);
             ::chmod(r.c_str(), 0700);
             fs::create_directory(r / "wardlyn");
             ::chmod((r / "wardlyn").c_str(), 0700);
         },
         true},
        {"runtime folder missing", [](const fs::path&) {}, false},
        {"runtime folder open to others",
         [](const fs::path& r) {
             fs::create_directory(r);
             ::chmod(r.c_str(), 0755);
         },
         false},
        {"wardlyn open to others",
         [](const fs::path& r) {
             fs::create_directory(r);
             ::chmod(r.c_str(), 0700);
             fs::create_directory(r / "wardlyn");
             ::chmod((r / "wardlyn").c_str(), 0777);
         },
         false},
        {"wardlyn is a link",
         [this](const fs::path& r) {
             fs::create_directory(r);
             ::chmod(r.c_str(), 0700);
             // The target is itself private at 0700, so the link is the only reason left to fall
             // back.
             fs::create_directory(m_root / "elsewhere");
             ::chmod((m_root / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(m_root / "elsewhere", r / "wardlyn");
         },
         false},
        {"runtime folder is a link",
         [this](const fs::path& r) {
             // As above, the real folder has mode 0700 and only the link in its place can rule it
             // out.
             fs::create_directory(m_root / "real-runtime");
             ::chmod((m_root / "real-runtime").c_str(), 0700);
             fs::create_directory_symlink(m_root / "real-runtime", r);
         },
         false},
    };
    const fs::path runtime = m_root / "runtime";
    // The cases share one scratch root, so each must start without the layout of the one before;
    // the removals at the end of the loop see to that.
    for (const Case& c : cases) {
        c.prepare(runtime);
        const auto folder = PrivateFolder::Make();
        ASSERT_TRUE(folder) << c.name << ": " << folder.error().Describe();
        if (c.inRuntime) {
            EXPECT_EQ(folder->Path(), (runtime / "wardlyn").string()) << c.name;
        } else {
            // A fallback sits directly in TMPDIR and has more after "wardlyn-", while the folder
            // in the runtime folder is named exactly "wardlyn".
            EXPECT_EQ(fs::path(folder->Path()).parent_path(), m_root / "tmp") << c.name;
            EXPECT_TRUE(fs::path(folder->Path()).filename().string().starts_with("wardlyn-"))
                << c.name;
        }
        EXPECT_EQ(ModeOf(folder->Path()), 0700u) << c.name;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder->Path()))) << c.name;
        // remove_all deletes a link without following it, so the link targets need their own
        // calls. A path that a case never made is no error.
        fs::remove_all(runtime);
        fs::remove_all(m_root / "real-runtime");
        fs::remove_all(m_root / "elsewhere");
    }
    // The runtime folder itself is never made.
    EXPECT_FALSE(fs::exists(runtime));
}

// Without a runtime folder each call gets a folder nobody could have made
// first: a fixed name in a shared folder could be squatted.
TEST_F(PrivateFolderTest, FallbackFoldersAreFreshEachTime) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // Both folders are held at the same time, so the second call can't simply reuse a name that
    // the first has given up.
    const auto first = PrivateFolder::Make();
    const auto second = PrivateFolder::Make();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->Path(), second->Path());
}

// Files are reached through the descriptor: the checked folder is the one
// used even if its name is taken over afterwards.
TEST_F(PrivateFolderTest, ReachGoesThroughTheOpenFolder) {
    fs::create_directory(m_root / "runtime");
    ::chmod((m_root / "runtime").c_str(), 0700);
    const auto folder = PrivateFolder::Make();
    ASSERT_TRUE(folder) << folder.error().Describe();
    const fs::path name = folder->Path();
    // An open descriptor stays with the folder itself, not its name, so it now leads to "moved".
    fs::rename(name, m_root / "moved");
    fs::create_directory(name);  // someone else's folder under the old name

    // The file name is appended directly, so Reach must end in a separator. The temporary stream
    // closes at the end of the statement, which flushes the text before it is read below.
    std::ofstream(folder->Reach() + "Wardlyn.upd") << "download";

    EXPECT_EQ(testing::ReadFile(m_root / "moved" / "Wardlyn.upd"), "download");
    EXPECT_FALSE(fs::exists(name / "Wardlyn.upd"));
}

// Each refused case breaks one rule, and an accepted folder at the end shows that Open doesn't
// simply refuse everything.
TEST_F(PrivateFolderTest, OpenRefusesWhatIsNotPrivate) {
    struct Case {
        const char* name;
        // Creates the case's entry when its turn comes and returns the path to open.
        std::function<fs::path()> make;
    };
    const Case cases[] = {
        {"open to others",
         [this] {
             fs::create_directory(m_root / "open");
             ::chmod((m_root / "open").c_str(), 0755);
             return m_root / "open";
         }},
        {"a link to a private folder",
         [this] {
             fs::create_directory(m_root / "target");
             ::chmod((m_root / "target").c_str(), 0700);
             fs::create_directory_symlink(m_root / "target", m_root / "link");
             return m_root / "link";
         }},
        {"a file",
         [this] {
             // Mode 0600 gives nothing to group or others, so the file is refused for its type and
             // not for its permissions.
             std::ofstream(m_root / "file") << "x";
             ::chmod((m_root / "file").c_str(), 0600);
             return m_root / "file";
         }},
        {"missing", [this] { return m_root / "missing"; }},
        {"relative", [] { return fs::path("relative/folder"); }},
    };
    for (const Case& c : cases) {
        const auto folder = PrivateFolder::Open(c.make().string());
        ASSERT_FALSE(folder) << c.name;
        EXPECT_FALSE(folder.error().Describe().empty()) << c.name;
    }

    fs::create_directory(m_root / "mine");
    ::chmod((m_root / "mine").c_str(), 0700);
    // The trailing slash is accepted but dropped from the stored path: ".../mine/" comes back as
    // ".../mine".
    const auto mine = PrivateFolder::Open((m_root / "mine").string() + "/");
    ASSERT_TRUE(mine) << mine.error().Describe();
    EXPECT_EQ(mine->Path(), (m_root / "mine").string());
}

TEST_F(PrivateFolderTest, OpenRefusesAnotherUsersFolder) {
    // Giving a folder away takes root. Root also passes ordinary permission checks, so the refusal
    // below has to come from comparing the owner.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directory(m_root / "theirs");
    ::chmod((m_root / "theirs").c_str(), 0700);
    ASSERT_EQ(::chown((m_root / "theirs").c_str(), 65534, 65534), 0);
    const auto folder = PrivateFolder::Open((m_root / "theirs").string());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().Describe().find("another user"), std::string::npos)
        << folder.error().Describe();
}

}  // namespace
}  // namespace wardlyn

// The rules for a state folder that root takes: reached from "/" without a
// link, made 0700 when missing, and refused when anyone but root or its
// owner could change what it holds.

#include "platform/state_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;

struct FolderCase {
    const char* name;
    const char* prepare;  // shell, in the test's folder; "" for nothing
    const char* path;     // below the test's folder
    const char* refused;  // what the reason says, "" when the folder is taken
    bool needsRoot;       // chown to another user
};

const FolderCase kCases[] = {
    {"missing folders are made", "", "state/deep/wardlyn", "", false},
    {"an own private folder", "mkdir -m 0700 state", "state", "", false},
    {"an own folder others may read", "mkdir -m 0755 state", "state", "", false},
    {"a trailing slash", "mkdir -m 0700 state", "state/", "", false},
    {"the group may write", "mkdir -m 0770 state", "state", "state may be written by others",
     false},
    {"anyone may write, sticky", "mkdir -m 1777 state", "state", "state may be written by others",
     false},
    {"a folder above anyone may write", "mkdir -m 0777 up", "up/wardlyn",
     "up may be written by others", false},
    {"a sticky folder above, as /tmp", "mkdir -m 1777 up", "up/wardlyn", "", false},
    {"a link", "mkdir real && ln -s real state", "state", "state is a link or no folder", false},
    {"a link above", "mkdir real && ln -s real up", "up/wardlyn", "up is a link or no folder",
     false},
    {"a file", "touch state", "state", "state is a link or no folder", false},
    {"another user's folder", "mkdir -m 0700 state && chown 65534 state", "state",
     "state belongs to uid 65534", true},
    {"another user's folder above", "mkdir -m 0755 up && chown 65534 up", "up/wardlyn",
     "up belongs to uid 65534", true},
    {"a way up", "mkdir state", "state/../state", "has a '..' in it", false},
};

TEST(StateFolderTest, OpenOwnFolderFollowsTheRules) {
    for (const FolderCase& row : kCases) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;  // chown needs root
        const testing::TempFolder base("wardlyn-state-folder");
        ASSERT_FALSE(base.Path().empty());
        if (*row.prepare != '\0') {
            const std::string command = "cd '" + base.Path().string() + "' && " + row.prepare;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        const std::string path = base.Path().string() + "/" + row.path;
        const Result<void> opened = OpenOwnFolder(path, ::geteuid());
        if (*row.refused != '\0') {
            ASSERT_FALSE(opened);
            EXPECT_THAT(opened.error().Describe(), HasSubstr(row.refused));
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().Describe();
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
}

TEST(StateFolderTest, MadeFoldersAreTheOwnersAlone) {
    const testing::TempFolder base("wardlyn-state-folder");
    ASSERT_FALSE(base.Path().empty());
    ASSERT_TRUE(OpenOwnFolder(base.Path().string() + "/a/b", ::geteuid()));
    for (const char* made : {"/a", "/a/b"}) {
        struct stat status {};
        ASSERT_EQ(::stat((base.Path().string() + made).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
    }
}

TEST(StateFolderTest, OnlyAnAbsolutePathIsTaken) {
    const Result<void> relative = OpenOwnFolder("state/wardlyn", ::geteuid());
    ASSERT_FALSE(relative);
    EXPECT_THAT(relative.error().Describe(), HasSubstr("not an absolute path"));
}

}  // namespace
}  // namespace wardlyn

// The hand-off to update mode without a window: the copy in the private
// folder, what the caller stops, and what is started, in order.

#include "update/hand_off.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_root.empty());
        // The second argument gives the new folder m_root's attributes; the next line then sets
        // the mode to 0700 whatever those were.
        std::filesystem::create_directory(m_root / "private", m_root);
        std::filesystem::permissions(m_root / "private", std::filesystem::perms::owner_all);
        m_program = (m_root / "wardlyn").string();
        std::ofstream(m_program) << "the program";
    }
    // The lambdas keep this, so the steps must be used while the fixture lives. leave and start
    // write to one list, events, which is what shows their order. start records before it returns
    // the chosen result, so a failed start leaves its event too.
    HandOffSteps Steps(bool startSucceeds) {
        HandOffSteps steps;
        steps.leave = [this] { events.push_back("leave"); };
        steps.start = [this, startSucceeds](const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const std::string& workingFolder) {
            events.push_back("start");
            started = {program, workingFolder};
            startedArguments = arguments;
            return startSucceeds;
        };
        steps.debug = [this](const char* text) { debug.emplace_back(text); };
        return steps;
    }

    wardlyn::testing::TempFolder m_folder{"wardlyn-handoff"};
    // A reference into m_folder, which has to stay declared above it, because members are built in
    // that order.
    const std::filesystem::path& m_root = m_folder.Path();
    std::string m_program;
    std::vector<std::string> events, started, startedArguments, debug;
};

TEST_F(HandOffTest, EachEnding) {
    struct Case {
        const char* name;
        bool programThere;
        bool startSucceeds;
        bool handedOff;
        std::vector<std::string> events;
        bool logged;
    };
    // leave is expected even when the copy fails, so a failed hand-off does not mean that nothing
    // was stopped. Only the failed copy writes a debug line; a failed start is told by the result
    // alone.
    const Case cases[] = {
        {"copied and started", true, true, true, {"leave", "start"}, false},
        {"the start fails", true, false, false, {"leave", "start"}, false},
        // Never a copy left over from an earlier hand-off.
        {"the copy fails", false, true, false, {"leave"}, true},
    };
    for (const Case& c : cases) {
        events.clear();
        debug.clear();
        // Nothing puts the program back, so the case without it has to stay last. The cases share
        // one private folder, so a copy from an earlier case can be lying there when this one
        // fails.
        if (!c.programThere) std::filesystem::remove(m_program);
        auto folder = OpenUpdateFolder((m_root / "private").string());
        ASSERT_TRUE(folder) << folder.error().Describe();

        const Result<void> handedOff = HandOffUpdate(m_program, *folder, Steps(c.startSucceeds));

        EXPECT_EQ(handedOff.has_value(), c.handedOff) << c.name;
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(debug.size(), c.logged ? 1u : 0u) << c.name;
        if (c.logged) {
            EXPECT_THAT(debug[0], HasSubstr("Cannot copy the program for the update: ")) << c.name;
        }
    }
}

// The copy is started through the folder's descriptor, told its own name,
// the installed program and the folder by name; nobody else may change it.
TEST_F(HandOffTest, TheCopyIsStartedWithThePathsItNeeds) {
    const std::string named = (m_root / "private").string();
    auto folder = OpenUpdateFolder(named);
    ASSERT_TRUE(folder) << folder.error().Describe();

    ASSERT_TRUE(HandOffUpdate(m_program, *folder, Steps(true)));

    // Reach() brings its own separator, so the name is added directly, while named needs the
    // slash.
    EXPECT_THAT(started, ElementsAre(folder->Reach() + "Update.arp", folder->Reach()));
    EXPECT_THAT(startedArguments, ElementsAre(named + "/Update.arp", m_program, named));
    struct stat info {};
    ASSERT_EQ(::stat((named + "/Update.arp").c_str(), &info), 0);
    // The mask drops the file type bits. The ofstream made m_program without execute permission,
    // so 0700 has to come from the hand-off and not from the source's mode.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(HandOffTest, AnUnusableFolderSaysWhy) {
    const auto folder = OpenUpdateFolder("relative/");
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().Describe().empty());
}

}  // namespace
}  // namespace wardlyn

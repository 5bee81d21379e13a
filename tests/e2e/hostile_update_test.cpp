// Update mode of the real executable against a server in the hands of a man
// in the middle: a signature buried in 200 MiB of blank lines, one of 10 MB
// of garbage, a signed empty file, an older signed build, a server that
// drips, one that closes mid-body, a signed Windows DLL, a signed build
// without a version block. Each ends with the installed program
// unchanged and started again with no argument; only the control row, a
// genuine newer build, is installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/fixtures/update_rig.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;
using wardlyn::testing::HostileRow;
using wardlyn::testing::UpdateRig;

class HostileUpdateTest : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileUpdateTest, EndsWithTheRightProgramStartedAgain) {
    const HostileRow& row = GetParam();
    auto rig = UpdateRig::Make(WARDLYN_EXECUTABLE, WARDLYN_MAKE_VERSION_BLOCK, WARDLYN_STAND_IN);
    if (!rig) GTEST_SKIP() << rig.error();

    // The drip takes three attempts of 20 s each.
    const auto run = (*rig)->Run(row, 150);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(WIFEXITED(run->exitStatus) && WEXITSTATUS(run->exitStatus) == 0)
        << run->exitStatus << "\n"
        << run->log;
    EXPECT_EQ(run->installedChanged, row.installs) << run->log;
    EXPECT_EQ(run->started, "0\n") << run->log;
    EXPECT_THAT(run->log, HasSubstr(row.logSays));
    EXPECT_EQ(run->buildFetches, row.buildFetches) << run->log;
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileUpdateTest,
                         ::testing::ValuesIn(wardlyn::testing::HostileRows()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace wardlyn

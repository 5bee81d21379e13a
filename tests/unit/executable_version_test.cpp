// Each executable this build makes carries the project's version where its
// window's caption reads it: the single wardlyn, and the packaged shape's
// wardlyn-window, which the packaged wardlyn starts for the window.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/version_info_reader.h"

namespace wardlyn {
namespace {

// The single executable (the window in its own module) and the packaged
// shape's window.
const std::vector<std::string> kBuiltExecutables = {WARDLYN_EXECUTABLE, WARDLYN_WINDOW_EXECUTABLE};

class ExecutableVersionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExecutableVersionTest, TheCaptionShowsTheProjectVersion) {
    EXPECT_EQ(CaptionVersionOf(GetParam().c_str()), WARDLYN_TEST_VERSION) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Built, ExecutableVersionTest, ::testing::ValuesIn(kBuiltExecutables),
                         [](const auto& test) {
                             std::string name = test.param.substr(test.param.rfind('/') + 1);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(CaptionVersionTest, AFileWithoutABlockShowsZeroes) {
    EXPECT_EQ(CaptionVersionOf("/nonexistent/wardlyn"), "0.0.0.0");
}

}  // namespace
}  // namespace wardlyn

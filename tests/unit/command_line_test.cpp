#include "app/command_line.h"

#include <gtest/gtest.h>

namespace wardlyn {
namespace {

using Mode = CommandLine::Mode;

TEST(CommandLineTest, ChoosesTheMode) {
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::string target;
    };
    const Case cases[] = {
        {{"wardlyn"}, Mode::Normal, ""},
        {{"wardlyn", "/opt/Ward lyn/wardlyn"}, Mode::Update, "/opt/Ward lyn/wardlyn"},
        {{"wardlyn", "/opt/wardlyn", "extra", "--headless"}, Mode::Update, "/opt/wardlyn"},
        {{"wardlyn", "relative name"}, Mode::Update, "relative name"},
        {{"wardlyn", "--headless"}, Mode::Headless, ""},
        {{"wardlyn", "--list"}, Mode::List, ""},
        {{"wardlyn", "--help"}, Mode::Help, ""},
        {{"wardlyn", "--version"}, Mode::Version, ""},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.mode, c.mode) << c.arguments.back();
        EXPECT_EQ(parsed.updateTarget, c.target) << c.arguments.back();
    }
}

TEST(CommandLineTest, RejectsWhatIsNoOption) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"wardlyn", "--frobnicate"},
             {"wardlyn", "--"},
             {"wardlyn", "--headless", "--list"},
             {"wardlyn", "--list", "/opt/wardlyn"},
         }) {
        const CommandLine parsed = ParseCommandLine(arguments);
        EXPECT_EQ(parsed.mode, Mode::Invalid) << arguments[1];
        EXPECT_FALSE(parsed.error.empty());
    }
}

}  // namespace
}  // namespace wardlyn

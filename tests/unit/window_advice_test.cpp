// What the window's program tells when it cannot open or cannot protect:
// the truth about which platform plugin failed, and advice that fits the way
// the program was installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_failure.h"
#include "platform/privileges.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFatal =
    "This application failed to start because no Qt platform plugin could be initialized. "
    "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: "
    "eglfs, linuxfb, minimal, minimalegl, offscreen, vkkhrdisplay, vnc, xcb.";

TEST(PlatformFailureTest, NamesThePluginThatFailedAndQtsReason) {
    const struct {
        const char* name;
        std::vector<std::string> qt;
        std::vector<const char*> told;
        std::vector<const char*> untold;
    } cases[] = {
        // A Wayland session without Xwayland, and Qt without its Wayland platform.
        {"wayland plugin missing",
         {"qt.qpa.plugin: Could not find the Qt platform plugin \"wayland\" in \"\"",
          "qt.qpa.xcb: could not connect to display",
          "qt.qpa.plugin: Could not load the Qt platform plugin \"xcb\" in \"\" even though it "
          "was found.",
          kFatal},
         {"平台插件 wayland, xcb 未能启动", "Could not find the Qt platform plugin \"wayland\"",
          "could not connect to display", "qt6-wayland", "wardlyn --headless"},
         {"no display was found"}},
        // An X display that nobody serves: xcb failed, Wayland is not in it.
        {"x display refused",
         {"qt.qpa.xcb: could not connect to display :1999",
          "qt.qpa.plugin: Could not load the Qt platform plugin \"xcb\" in \"\" even though it "
          "was found.",
          kFatal},
         {"平台插件 xcb 未能启动", "could not connect to display :1999",
          "Available platform plugins are: eglfs"},
         {"qt6-wayland", "wayland,"}},
        // Qt named no plugin: its fatal words are still told.
        {"no plugin named", {kFatal}, {"平台插件都未能启动", "no Qt platform plugin"}, {}},
    };
    for (const auto& c : cases) {
        const std::string message = PlatformFailureMessage(c.qt);
        for (const char* told : c.told) EXPECT_THAT(message, HasSubstr(told)) << c.name;
        for (const char* untold : c.untold) EXPECT_THAT(message, Not(HasSubstr(untold))) << c.name;
        EXPECT_TRUE(message.starts_with("wardlyn: ")) << c.name;
        EXPECT_TRUE(message.ends_with("\n")) << c.name;
        // Qt's text stays on its own lines: a control character from it does not pass.
        EXPECT_THAT(message, Not(HasSubstr("\n\n"))) << c.name;
    }
}

TEST(PlatformFailureTest, QtsWordsCannotDrawOnTheTerminal) {
    const std::string message = PlatformFailureMessage({"qt.qpa.xcb: \x1b[2Jgone\r", kFatal});
    EXPECT_THAT(message, Not(HasSubstr("\x1b")));
    EXPECT_THAT(message, Not(HasSubstr("\r")));
    EXPECT_THAT(message, HasSubstr("[2Jgone"));
}

// The service is advised only where one was installed beside the program;
// the one-file build from source has none to start.
TEST(MissingPrivilegesTest, AdviceFitsTheInstallShape) {
    const NetworkPrivileges none{};
    const struct {
        PrivilegeReader reader;
        InstallShape shape;
        bool service;
    } cases[] = {
        {PrivilegeReader::Window, InstallShape::WithService, true},
        {PrivilegeReader::Window, InstallShape::OneFile, false},
        {PrivilegeReader::Terminal, InstallShape::WithService, true},
        {PrivilegeReader::Terminal, InstallShape::OneFile, false},
    };
    for (const auto& c : cases) {
        const std::string message = MissingPrivilegesMessage(none, "/x/wardlyn", c.reader, c.shape);
        const auto service = HasSubstr("systemctl enable --now wardlyn");
        if (c.service) {
            EXPECT_THAT(message, service);
        } else {
            EXPECT_THAT(message, Not(service));
        }
        // Root or the file's capabilities help in every shape.
        EXPECT_THAT(message, HasSubstr("setcap cap_net_admin,cap_net_raw+ep /x/wardlyn"));
        EXPECT_THAT(message, HasSubstr("root"));
    }
    EXPECT_EQ(MissingPrivilegesMessage({true, true}, "/x/wardlyn", PrivilegeReader::Window,
                                       InstallShape::OneFile),
              "");
}

// This build's shape is a fact of its options, the same for every caller.
TEST(MissingPrivilegesTest, ThisBuildsShapeFollowsItsSelfUpdate) {
    EXPECT_EQ(ThisInstallShape(),
              WARDLYN_TEST_SELF_UPDATE ? InstallShape::OneFile : InstallShape::WithService);
}

}  // namespace
}  // namespace wardlyn

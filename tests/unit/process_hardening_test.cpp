#include "platform/process_hardening.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wardlyn {
namespace {

// Every variable through which Qt or a library under it loads code from a
// folder or file that the user names.
TEST(DropUserChosenCodePathsTest, RemovesEveryCodePathVariable) {
    const char* const variables[] = {
        "QT_PLUGIN_PATH",
        "QT_QPA_PLATFORM_PLUGIN_PATH",
        "QT_QPA_GENERIC_PLUGINS",
        "GTK_PATH",
        "GTK_MODULES",
        "GIO_EXTRA_MODULES",
        "GDK_PIXBUF_MODULEDIR",
        "__EGL_VENDOR_LIBRARY_DIRS",
        "__EGL_VENDOR_LIBRARY_FILENAMES",
        "__GLX_VENDOR_LIBRARY_NAME",
        "__GLX_FORCE_VENDOR_LIBRARY_0",
        "__GLX_FORCE_VENDOR_LIBRARY_12",
        "LIBGL_DRIVERS_PATH",
        "MESA_LOADER_DRIVER_OVERRIDE",
        "GBM_BACKENDS_PATH",
        "VK_ICD_FILENAMES",
        "VK_LAYER_PATH",
        "TSLIB_PLUGINDIR",
        "TSLIB_CONFFILE",
        "XLOCALEDIR",
    };
    for (const char* name : variables) ::setenv(name, "/home/someone/plant", 1);
    ::setenv("DISPLAY", ":7", 1);

    DropUserChosenCodePaths();

    for (const char* name : variables) EXPECT_EQ(std::getenv(name), nullptr) << name;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "what the window needs stays";
    EXPECT_STREQ(std::getenv("DISPLAY"), ":7");
}

TEST(DropUserChosenCodePathsTest, KeepsOnlyTheWindowSystemsPlatforms) {
    struct Case {
        const char* platform;
        bool kept;
    };
    const Case cases[] = {
        {"xcb", true},
        {"wayland", true},
        {"offscreen", true},
        {"xcb:nograb", true},
        {"minimalegl", false},
        {"eglfs", false},
        {"vnc:size=800x600", false},
        {"linuxfb", false},
        {"wardlynplant", false},
    };
    for (const Case& c : cases) {
        ::setenv("QT_QPA_PLATFORM", c.platform, 1);
        DropUserChosenCodePaths();
        const char* left = std::getenv("QT_QPA_PLATFORM");
        if (c.kept) {
            EXPECT_STREQ(left, c.platform);
        } else {
            EXPECT_EQ(left, nullptr) << c.platform;
        }
    }
    ::unsetenv("QT_QPA_PLATFORM");
}

// A theme plugin chosen by the desktop could bring GTK and its modules in.
TEST(DropUserChosenCodePathsTest, SetsTheBuiltInTheme) {
    for (const char* theme : {"gtk3", "wardlynplant", ""}) {
        ::setenv("QT_QPA_PLATFORMTHEME", theme, 1);
        DropUserChosenCodePaths();
        EXPECT_STREQ(std::getenv("QT_QPA_PLATFORMTHEME"), "generic") << theme;
    }
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    DropUserChosenCodePaths();
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORMTHEME"), "generic");
}

}  // namespace
}  // namespace wardlyn

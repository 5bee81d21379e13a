/*
 * Checks how DropUserChosenCodePaths edits the process environment: some variables are removed
 * outright, some stay only when their value passes a strict test, and the theme is overwritten.
 * Each test sets variables, calls the function and reads them back with getenv. The environment is
 * shared by the whole process, so a value left behind would reach later tests.
 */
#include "platform/process_hardening.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wardlyn {
namespace {

// Every variable through which Qt or a library under it loads code from a
// folder or file that the user names.
TEST(DropUserChosenCodePathsTest, RemovesEveryCodePathVariable) {
    // The two __GLX_FORCE_VENDOR_LIBRARY_ names differ only in their number, with one digit and
    // with two, so removing a single fixed name would not cover them.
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
    // All are set before the one call, so a single pass has to remove the whole list, neighbours
    // included.
    for (const char* name : variables) ::setenv(name, "/home/someone/plant", 1);
    ::setenv("DISPLAY", ":7", 1);

    DropUserChosenCodePaths();

    // getenv returns null only for an unset variable; one that was merely emptied would fail here.
    for (const char* name : variables) EXPECT_EQ(std::getenv(name), nullptr) << name;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "what the window needs stays";
    EXPECT_STREQ(std::getenv("DISPLAY"), ":7");
}

TEST(DropUserChosenCodePathsTest, KeepsOnlyTheWindowSystemsPlatforms) {
    struct Case {
        const char* platform;
        bool kept;
    };
    // The whole value has to match: "xcb" stays, while "xcb:nograb" goes although it starts with
    // the same name.
    const Case cases[] = {
        {"xcb", true},
        {"wayland", true},
        {"offscreen", true},
        {"minimalegl", false},
        {"eglfs", false},
        {"vnc", false},
        {"vnc:size=800x600", false},
        {"linuxfb", false},
        {"wardlynplant", false},
        // Arguments, and lists whose next name is taken when the display
        // cannot be reached.
        {"xcb:nograb", false},
        {"xcb:x;vnc", false},
        {"xcb;vnc", false},
        {"wayland;xcb", false},
        {"offscreen:", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ::setenv("QT_QPA_PLATFORM", c.platform, 1);
        DropUserChosenCodePaths();
        const char* left = std::getenv("QT_QPA_PLATFORM");
        // A kept value must come back unchanged, and a refused one must be unset. That includes
        // the last case, where the variable is set but empty.
        if (c.kept) {
            EXPECT_STREQ(left, c.platform);
        } else {
            EXPECT_EQ(left, nullptr) << c.platform;
        }
    }
    ::unsetenv("QT_QPA_PLATFORM");
}

// A bus address that names a program to run (unixexec:, autolaunch:, a
// list ending in one) goes; a plain socket in the runtime folder stays.
TEST(DropUserChosenCodePathsTest, KeepsOnlyBusSocketsInTheRuntimeFolder) {
    struct Case {
        const char* runtimeFolder;  // nullptr: unset
        const char* address;
        bool kept;
    };
    // The path must lie below the runtime folder, compared by whole components:
    // "/run/user/10000/bus" begins with "/run/user/1000", but the next character is "0" and not
    // "/". The folder itself is no socket below it, and ".." is refused both plainly and as
    // "%2e%2e". A further key such as guid is enough to drop the address. A relative runtime
    // folder, or "/", vouches for nothing, even when the address lies under it.
    const Case cases[] = {
        {"/run/user/1000", "unix:path=/run/user/1000/bus", true},
        {"/run/user/1000/", "unix:path=/run/user/1000/at-spi/bus_0", true},
        {"/run/user/1000", "unixexec:path=/run/user/1000/bus", false},
        {"/run/user/1000", "unixexec:path=/bin/sh,argv1=-c,argv2=id", false},
        {"/run/user/1000", "unix:path=/run/user/1000/bus;unixexec:path=/bin/sh", false},
        {"/run/user/1000", "unix:path=/run/user/1000/bus,guid=0123456789abcdef", false},
        {"/run/user/1000", "unix:path=/run/user/1000/../../../tmp/bus", false},
        {"/run/user/1000", "unix:path=/run/user/1000/%2e%2e/bus", false},
        {"/run/user/1000", "unix:path=/run/user/10000/bus", false},
        {"/run/user/1000", "unix:path=/run/user/1000", false},
        {"/run/user/1000", "unix:path=/tmp/bus", false},
        {"/run/user/1000", "unix:abstract=/tmp/dbus-x", false},
        {"/run/user/1000", "unix:runtime=yes", false},
        {"/run/user/1000", "autolaunch:", false},
        {"/run/user/1000", "tcp:host=localhost,port=4000", false},
        {"/run/user/1000", "", false},
        {"run/user", "unix:path=run/user/bus", false},
        {"/", "unix:path=/bus", false},
        {nullptr, "unix:path=/run/user/1000/bus", false},
    };
    // All three variables follow the same rule, so the 19 cases run for each, 57 in all.
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
        for (const Case& c : cases) {
            // setenv can't take a null value, and leaving the variable alone would keep the folder
            // of the case before.
            if (c.runtimeFolder != nullptr) {
                ::setenv("XDG_RUNTIME_DIR", c.runtimeFolder, 1);
            } else {
                ::unsetenv("XDG_RUNTIME_DIR");
            }
            ::setenv(name, c.address, 1);
            // The address is judged against XDG_RUNTIME_DIR, so both must be set before this call.
            DropUserChosenCodePaths();
            const char* left = std::getenv(name);
            if (c.kept) {
                EXPECT_STREQ(left, c.address) << name;
            } else {
                EXPECT_EQ(left, nullptr) << name << "=" << c.address;
            }
        }
        ::unsetenv(name);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

// A theme plugin chosen by the desktop could bring GTK and its modules in.
TEST(DropUserChosenCodePathsTest, SetsTheBuiltInTheme) {
    // The value is replaced whatever it was, an empty one included.
    for (const char* theme : {"gtk3", "wardlynplant", ""}) {
        ::setenv("QT_QPA_PLATFORMTHEME", theme, 1);
        DropUserChosenCodePaths();
        EXPECT_STREQ(std::getenv("QT_QPA_PLATFORMTHEME"), "generic") << theme;
    }
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    // With the variable unset, the call has to create it, not just replace a value it finds.
    DropUserChosenCodePaths();
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORMTHEME"), "generic");
}

}  // namespace
}  // namespace wardlyn

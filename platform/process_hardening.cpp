#include "platform/process_hardening.h"

#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace wardlyn {

Result<void> HardenProcessAccess() {
    // Not dumpable: no ptrace attach or /proc/PID/mem by the same user, no core file.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return FailErrno(errno, "prctl(PR_SET_DUMPABLE)");
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return FailErrno(errno, "setrlimit(RLIMIT_CORE)");
    return {};
}

bool IsSecureExecution() {
    return ::getauxval(AT_SECURE) != 0;
}

namespace {

// Variables that name code to load, or where to find it. Qt's, and those of
// the libraries it loads: many of these check only for set-id, which file
// capabilities are not, so they would load from there with our capabilities.
constexpr const char* kCodePathVariables[] = {
    // Qt: plugin folders (the command line is never Qt's, see CGuardApp).
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QML2_IMPORT_PATH",
    "QML_IMPORT_PATH",
    "QT_QPA_GENERIC_PLUGINS",
    // GTK, GIO and gdk-pixbuf, should a system theme plugin bring GTK in.
    "GTK_PATH",
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_EXE_PREFIX",
    "GTK_DATA_PREFIX",
    "GTK_IM_MODULE_FILE",
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    // libglvnd (EGL and GLX vendors), Mesa's drivers, GBM backends, Vulkan.
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS",
    "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME",
    "LIBGL_DRIVERS_PATH",
    "LIBGL_DRIVERS_DIR",
    "MESA_LOADER_DRIVER_OVERRIDE",
    "EGL_DRIVERS_PATH",
    "EGL_DRIVER",
    "GBM_BACKENDS_PATH",
    "GBM_BACKEND",
    "VK_ICD_FILENAMES",
    "VK_DRIVER_FILES",
    "VK_ADD_DRIVER_FILES",
    "VK_LAYER_PATH",
    "VK_ADD_LAYER_PATH",
    "VK_INSTANCE_LAYERS",
    "LIBVA_DRIVERS_PATH",
    "VDPAU_DRIVER_PATH",
    // tslib's modules (Qt's tslib input plugin), Xlib's locale modules.
    "TSLIB_PLUGINDIR",
    "TSLIB_CONFFILE",
    "XLOCALEDIR",
};
// libglvnd's per-screen vendor override, __GLX_FORCE_VENDOR_LIBRARY_0 and on.
constexpr std::string_view kCodePathPrefixes[] = {"__GLX_FORCE_VENDOR_LIBRARY_"};

// The window systems' own platforms, named alone. The others load EGL or
// KMS drivers (eglfs, minimalegl, vkkhrdisplay) or serve the window to the
// network (vnc); a list ("xcb;vnc") falls back to its next name when the
// display cannot be reached, and arguments ("xcb:...") are the platform's
// to read, so neither is taken.
bool IsWindowSystemPlatform(std::string_view platform) {
    return platform == "xcb" || platform == "wayland" || platform == "offscreen";
}

// D-Bus addresses: libdbus runs the program that a unixexec: address names,
// and other transports (autolaunch:, launchd:, lists) may start one too.
constexpr const char* kBusAddressVariables[] = {
    "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS",
    "AT_SPI_BUS_ADDRESS",
};

// One plain socket in the user's runtime folder: "unix:path=" and an
// absolute path below $XDG_RUNTIME_DIR, no other key, no list, no escapes,
// no "..". The folder is the user's to name as well, so this only keeps
// the transport to a socket that is connected to, never a program to run.
bool IsRuntimeSocketAddress(std::string_view address, std::string_view runtimeFolder) {
    constexpr std::string_view kPrefix = "unix:path=";
    constexpr std::string_view kPathCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./";
    while (runtimeFolder.ends_with('/')) runtimeFolder.remove_suffix(1);
    if (!runtimeFolder.starts_with('/') || !address.starts_with(kPrefix)) return false;
    const std::string_view path = address.substr(kPrefix.size());
    return path.find_first_not_of(kPathCharacters) == std::string_view::npos &&
           path.find("/../") == std::string_view::npos && !path.ends_with("/..") &&
           path.size() > runtimeFolder.size() + 1 && path.starts_with(runtimeFolder) &&
           path[runtimeFolder.size()] == '/';
}

}  // namespace

void DropUserChosenCodePaths() {
    for (const char* name : kCodePathVariables) ::unsetenv(name);

    std::vector<std::string> prefixed;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        for (const std::string_view prefix : kCodePathPrefixes) {
            if (variable.starts_with(prefix))
                prefixed.emplace_back(variable.substr(0, variable.find('=')));
        }
    }
    for (const std::string& name : prefixed) ::unsetenv(name.c_str());

    if (const char* platform = std::getenv("QT_QPA_PLATFORM");
        platform != nullptr && !IsWindowSystemPlatform(platform)) {
        ::unsetenv("QT_QPA_PLATFORM");
    }
    const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
    for (const char* name : kBusAddressVariables) {
        const char* address = std::getenv(name);
        if (address != nullptr &&
            !IsRuntimeSocketAddress(address, runtimeFolder != nullptr ? runtimeFolder : "")) {
            ::unsetenv(name);
        }
    }
    // Qt's built-in theme loads nothing. Left to itself Qt would pick a theme
    // plugin by the desktop's name, and the GTK one loads the modules that
    // the user's GTK settings name (gtk-modules in settings.ini).
    ::setenv("QT_QPA_PLATFORMTHEME", "generic", 1);
}

bool HardenIfSecureExecution() {
    if (!IsSecureExecution()) return true;
    if (const auto hardened = HardenProcessAccess(); !hardened) {
        std::fprintf(stderr, "wardlyn: cannot keep the process closed: %s\n",
                     hardened.error().Describe().c_str());
        return false;
    }
    return true;
}

}  // namespace wardlyn

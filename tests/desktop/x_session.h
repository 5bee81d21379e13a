#pragma once

// An X session for the desktop tests: Xvfb, the twm window manager and,
// when asked, the trayer notification area, all started and ended by the
// test. The program under test is driven only as a person drives it: the
// pointer and the keyboard at screen positions (xdotool, XTest).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/netns_lab.h"

namespace wardlyn::desktop {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

struct WindowGeometry {
    int x = 0;  // on the screen
    int y = 0;
    int width = 0;
    int height = 0;

    ScreenPoint Centre() const { return {x + width / 2, y + height / 2}; }
};

// A window that the root holds directly: a frame, an icon, a panel.
struct TopWindow {
    std::string id;
    WindowGeometry geometry;
};

// Why no session can be run here (a tool missing), or empty.
std::string SkipUnlessXToolsPresent();

class XSession {
public:
    // Nothing is started yet; the display's number is known once Start()
    // has brought the server up. With a network namespace the server, its
    // window manager and every X client of this session run there, and reach
    // it by that namespace's abstract socket alone, as a container that
    // shares the namespace does.
    explicit XSession(std::string folder, std::string netns = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // The X server and the window manager; empty when started, else why not.
    std::string Start();
    // The notification area (trayer) at the top right; empty when it is up.
    std::string StartTray();
    void StopTray();
    // Kills the X server, as a crash or a lost connection would.
    void KillServer();

    const std::string& Display() const { return m_display; }

    // Runs a command line with this display; its standard output.
    std::string X(const std::string& command) const;

    // The first window whose name matches the pattern (xdotool's regular
    // expression), mapped or not; empty when there is none yet.
    std::string FindWindow(const std::string& namePattern) const;
    std::optional<WindowGeometry> GeometryOf(const std::string& window) const;
    // The whole screen: the root window's size.
    std::optional<WindowGeometry> ScreenGeometry() const;
    // A digest of the window's pixels as the server holds them: it changes
    // when anything drawn in the window changes.
    std::string PictureOf(const std::string& window) const;
    // The same of a part of the window, placed from the window's corner.
    std::string PictureOf(const std::string& window, WindowGeometry part) const;
    // "IsViewable", "IsUnMapped", ...
    std::string MapState(const std::string& window) const;
    // The ICCCM state the window manager keeps: "Normal", "Iconic",
    // "Withdrawn", or empty.
    std::string WmState(const std::string& window) const;
    // The frame the window manager put around window (its parent below the root).
    std::optional<WindowGeometry> FrameOf(const std::string& window) const;
    // The icon that a program put into the notification area: the
    // embedded window inside trayer's "panel".
    std::optional<WindowGeometry> TrayIcon() const;

    // The mapped children of the root window.
    std::vector<TopWindow> TopWindows() const;

    void Click(ScreenPoint at, int button = 1, int repeat = 1) const;
    void MoveTo(ScreenPoint at) const;
    // Keys to whatever has the keyboard: focus first, as a person would
    // click into a window.
    void Key(const std::string& keys) const;
    void Focus(const std::string& window) const;

private:
    pid_t Launch(const std::vector<std::string>& argv, const std::string& log,
                 const std::vector<std::string>& environment = {}, int passedFd = -1) const;
    static void Stop(pid_t& pid);
    // A shell command line run where the server can be reached: in its
    // network namespace, when it has one.
    std::string InSession(const std::string& command) const;

    std::string m_folder;
    std::string m_netns;
    std::string m_display;
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
    pid_t m_tray = -1;
};

}  // namespace wardlyn::desktop

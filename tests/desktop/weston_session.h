#pragma once

// A Wayland desktop inside the X session: weston with its X11 backend draws
// its one output as an X window and passes the X pointer and keyboard on to
// its Wayland clients, so a test drives a Wayland program with the same
// xdotool clicks and keys as an X one. Its kiosk shell shows the program's
// main window over the whole output from the output's top-left corner, where
// the dialog's controls keep the places the dialog layer gives them.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/desktop/x_session.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn::desktop {

// Why no Wayland session can be run here (weston or Qt's Wayland platform
// missing), or empty.
std::string SkipUnlessWaylandPresent();

class WestonSession {
public:
    // The kiosk shell, or weston's own desktop shell without its panel: a
    // desktop with neither tray nor task bar, where a minimised window has
    // no way back.
    enum class Shell { Kiosk, BareDesktop };

    // The compositor's socket goes to runtime, the clients' XDG_RUNTIME_DIR
    // (root's: the compositor runs as root); its log to folder.
    WestonSession(const XSession& x, std::filesystem::path runtime, std::filesystem::path folder,
                  Shell shell = Shell::Kiosk);

    // Empty once the compositor's output is on the X screen, else why not.
    std::string Start();

    // env's words that make a program a client of this compositor, as a
    // Wayland login session does: no X display, and the session's type.
    std::vector<std::string> ClientEnvironment() const;

    // The output's window on the X screen: where the program's dialog
    // starts, and the X window to give the keyboard.
    const std::string& OutputWindow() const { return m_output; }

    // A click at a point of the output. The X11 backend moves its own
    // pointer by the difference between one X motion and the one before, and
    // puts it where the X pointer is only when the X pointer enters the
    // output's window: until then it may stand anywhere (the output maps
    // under a pointer that is already there), and a click lands where the
    // compositor believes, not where the test pointed. So the pointer leaves
    // the output and comes in at the point, then the button goes. False when
    // the output is gone or covers the whole screen.
    bool Click(ScreenPoint at) const;

private:
    const XSession& m_x;
    std::filesystem::path m_runtime;
    std::filesystem::path m_folder;
    Shell m_shell;
    lab::LabProcess m_weston;
    std::string m_output;
};

}  // namespace wardlyn::desktop

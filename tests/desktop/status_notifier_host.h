#pragma once

// A StatusNotifierItem tray as Xfce has it: a D-Bus session bus and
// xfce4-panel holding only its status tray plugin, which is the item
// watcher and the host that draws the items and shows their menus. KDE
// Plasma and GNOME's AppIndicator extension speak the same protocol. The
// session runs in the lab's PC namespace, as one user, and ends with this
// object; the items are read and called with dbus-send, as anyone could.
// Programs of the session reach AT-SPI through it, as a screen reader does.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/x_session.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn::desktop {

// Why no such tray can be run here (a program missing), or empty.
std::string SkipUnlessStatusNotifierHostPresent();

class StatusNotifierHost {
public:
    // The session's files go to folder, which must exist; user 0 is root.
    StatusNotifierHost(const lab::NetnsLab& lab, const XSession& x, std::filesystem::path folder,
                       uid_t user);
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    // The bus and the panel; empty once the watcher is on the bus, else why not.
    std::string Start();

    // For a program of this session: its bus.
    std::string Environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + m_address; }

    // The items the watcher holds, as "busname/path".
    std::vector<std::string> Items() const;
    // dbus-send's print of a property of the first item (Menu, ToolTip,
    // IconPixmap, ...); empty when there is no item.
    std::string ItemProperty(const std::string& name) const;
    // Calls a method of the first item with (x, y) = (0, 0), as a host does;
    // true when it answered.
    bool CallItem(const std::string& method) const;
    // dbus-send's print of the whole layout of the first item's menu.
    std::string MenuLayout() const;

    // Where the first item's icon is drawn on the screen.
    std::optional<ScreenPoint> IconAt() const;

    // Turns accessibility on for programs that start later, as a screen
    // reader does when it starts (org.a11y.Status.IsEnabled); true when done.
    bool EnableAccessibility() const;
    // Runs a shell command line as a program of the session; its standard
    // output and error.
    std::string Run(const std::string& command) const;

private:
    // dbus-send --print-reply with these arguments on the session bus, as
    // the session's user; its output.
    std::string Send(const std::string& arguments) const;
    std::vector<std::string> AsUser() const;

    const lab::NetnsLab& m_lab;
    const XSession& m_x;
    std::filesystem::path m_folder;
    uid_t m_user;
    std::string m_address;
    lab::LabProcess m_bus;
    lab::LabProcess m_panel;
};

}  // namespace wardlyn::desktop

#pragma once

// The tray icon's desktop in Qt: QSystemTrayIcon as the shell and QMenu as
// the popup menu.

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "ui/tray_shell.h"

class QMenu;

namespace wardlyn {

// How the desktop's notification area talks to the icon.
enum class TrayProtocol {
    // The icon is a small window inside the tray (XEmbed): clicks on it are
    // mouse gestures, and the program opens its own popup menu.
    EmbeddedWindow,
    // The tray host draws the icon from D-Bus (Xfce, KDE Plasma, GNOME's
    // AppIndicator extension). It shows the menu the item exports, and its
    // one activation is a single click: there is no double-click.
    StatusNotifierItem,
};

// The protocol Qt takes for an icon made now: a StatusNotifierItem when a
// watcher is on the session bus, as Qt itself decides it.
TrayProtocol DesktopTrayProtocol();

// Holds one icon at a time, which is all the program ever shows.
class QtTrayShell : public QObject, public ITrayShell {
    Q_OBJECT

public:
    using TrayAvailable = std::function<bool()>;

    // menus gives the icon's menu (the resource named by the icon's id) to a
    // host that shows menus itself; a command chosen there reaches the
    // owner as WM_COMMAND, as one chosen from the popup does. It must
    // outlive the shell. trayAvailable tells whether the desktop has a
    // notification area now.
    explicit QtTrayShell(ITrayMenuHost& menus,
                         TrayAvailable trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable,
                         TrayProtocol protocol = DesktopTrayProtocol(), QObject* parent = nullptr);
    ~QtTrayShell() override;

    // NIM_ADD fails without a notification area or while an icon is shown;
    // NIM_DELETE fails when none is.
    bool Shell_NotifyIconA(unsigned message, const NOTIFYICONDATAA& data) override;

    // A message from the icon, when it is shown; false when it is not.
    bool ShowMessage(const QString& title, const QString& text);

private:
    bool Add(const NOTIFYICONDATAA& data);
    bool Modify(const NOTIFYICONDATAA& data);
    void Apply(const NOTIFYICONDATAA& data);
    bool Delete();
    void ExportMenu(int menuId);
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void Deliver(unsigned message, WPARAM wParam, LPARAM lParam);

    ITrayMenuHost& m_menus;
    TrayAvailable m_trayAvailable;
    TrayProtocol m_protocol;
    QSystemTrayIcon* m_trayIcon;             // a child of this object
    std::unique_ptr<QMenu> m_exportedMenu;   // the icon's menu, for a host that shows it
    std::optional<NOTIFYICONDATAA> m_shown;  // the record of the icon in the tray
};

// Loads the one menu it is given, which is all the tray icon ever asks for.
class QtTrayMenuHost : public ITrayMenuHost {
public:
    // The menu must outlive the host.
    explicit QtTrayMenuHost(const MenuTemplate& menu) : m_menu(menu) {}

    const MenuTemplate* LoadMenuA(int id) override;
    ScreenPoint GetCursorPos() override;
    int TrackPopupMenu(std::span<const MenuItemTemplate> items, std::size_t defaultPosition,
                       ScreenPoint at) override;

private:
    const MenuTemplate& m_menu;
};

}  // namespace wardlyn

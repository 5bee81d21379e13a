#pragma once

// The tray icon's desktop in Qt: QSystemTrayIcon as the shell and QMenu as
// the popup menu.

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

#include "ui/tray_shell.h"

namespace wardlyn {

// Holds one icon at a time, which is all the program ever shows.
class QtTrayShell : public QObject, public ITrayShell {
    Q_OBJECT

public:
    using TrayAvailable = std::function<bool()>;

    // trayAvailable tells whether the desktop has a notification area now.
    explicit QtTrayShell(TrayAvailable trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable,
                         QObject* parent = nullptr);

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
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void Deliver(unsigned mouseMessage);

    TrayAvailable m_trayAvailable;
    QSystemTrayIcon* m_trayIcon;             // a child of this object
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

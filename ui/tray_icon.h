#pragma once

// One icon in the notification area on behalf of a window. It turns the
// icon's mouse notifications into that window's commands: a right-button
// release opens the popup menu whose resource id is the icon's id, a left
// double-click runs that menu's first command.

#include "ui/tray_shell.h"

namespace wardlyn {

class CTrayIcon {
public:
    // Both must outlive the icon: its destructor still talks to the shell.
    CTrayIcon(ITrayShell& shell, ITrayMenuHost& menuHost);
    // Takes the icon out of the tray, even when the owner window is gone.
    virtual ~CTrayIcon();

    // One icon in the tray per object; a copy would remove it twice.
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Puts the icon into the tray for owner, which then gets callbackMessage
    // with wParam = id and lParam = the mouse message and must hand both to
    // HandleNotification. id is also the popup menu's resource id (its low
    // word). A tip longer than 127 bytes is cut there, before any UTF-8
    // character that would not fit whole. True when the shell took the icon.
    bool AddToTray(HWND owner, unsigned callbackMessage, const char* tip, HICON icon, unsigned id);

    // Changes the picture and the tooltip (cut as AddToTray cuts it): at
    // once when the icon is shown, else when it is put back. False when the
    // icon was never added or the shell refused.
    bool SetIconAndTip(HICON icon, const char* tip);

    // Takes the icon out for good. The shell's answer, or false when there
    // was nothing to remove.
    bool RemoveFromTray();
    // Takes a shown icon out so that RestoreToTray can put it back.
    bool HideFromTray();
    bool RestoreToTray();

    // 1 when handled, 0 when the notification is for another icon or the menu
    // cannot be loaded. A command chosen from the menu, or the first one on a
    // double-click, reaches the owner as WM_COMMAND before this returns.
    virtual LRESULT HandleNotification(WPARAM wParam, LPARAM lParam);

    bool IsCreated() const { return m_bCreated; }
    bool IsHiddenFromTray() const { return m_bHiddenFromTray; }

private:
    std::span<const MenuItemTemplate> LoadPopup();
    LRESULT ShowPopup();
    LRESULT RunFirstCommand();
    void SendCommand(int id);
    bool Notify(unsigned message, unsigned flags);

    ITrayShell& m_shell;
    ITrayMenuHost& m_menuHost;
    bool m_bCreated = false;
    bool m_bHiddenFromTray = false;
    NOTIFYICONDATAA m_iconData{};
};

}  // namespace wardlyn

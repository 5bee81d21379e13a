#pragma once

// What the tray icon needs from the desktop: a shell that keeps icons in the
// notification area, and a menu system that shows its popup. The Qt side
// implements both; tests record them.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dialog_template.h"
#include "platform/window_handle.h"
#include "platform/windows_vocabulary.h"

class QIcon;

namespace wardlyn {

// An icon as the shell takes it: the picture's owner keeps the QIcon, the
// shell copies it when it shows the icon. Like a Windows icon handle it must
// stay valid for as long as the icon may be put back into the tray.
using HICON = const QIcon*;

// The size that names the record's version with a 128-byte tip.
inline constexpr std::uint32_t NOTIFYICONDATAA_V2_SIZE = 488;

// The record handed to the shell, with the published field names. The state
// and balloon fields that follow szTip in that version are never written, so
// they are left out.
struct NOTIFYICONDATAA {
    std::uint32_t cbSize;
    HWND hWnd;
    unsigned uID;
    unsigned uFlags;
    unsigned uCallbackMessage;
    HICON hIcon;
    char szTip[128];  // UTF-8, terminated
};

class ITrayShell {
public:
    virtual ~ITrayShell() = default;

    // NIM_ADD puts the icon that data describes into the notification area;
    // its mouse events then reach data.hWnd as data.uCallbackMessage with
    // wParam = uID and lParam = the mouse message. NIM_MODIFY changes the
    // shown icon's picture and tip (as uFlags says), NIM_DELETE takes it out.
    // True when the shell did what was asked.
    virtual bool Shell_NotifyIconA(unsigned message, const NOTIFYICONDATAA& data) = 0;
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

class ITrayMenuHost {
public:
    virtual ~ITrayMenuHost() = default;

    // The menu resource with that id; nullptr when there is none. Resources
    // live as long as the program, so nothing is released.
    virtual const MenuTemplate* LoadMenuA(int id) = 0;

    // The mouse position in screen coordinates.
    virtual ScreenPoint GetCursorPos() = 0;

    // Shows the items as a popup menu with its top-left corner at `at` and
    // the item at defaultPosition drawn bold, and returns once it closes: the
    // chosen item's command id, or 0 when the menu was dismissed. It delivers
    // nothing itself; the caller sends the command.
    virtual int TrackPopupMenu(std::span<const MenuItemTemplate> items, std::size_t defaultPosition,
                               ScreenPoint at) = 0;
};

}  // namespace wardlyn

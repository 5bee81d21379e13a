#pragma once

// Dialog and menu templates as the resource compiler would hold them:
// positions and sizes in dialog units, Windows class names and styles. The
// dialog layer turns them into widgets.

#include <cstdint>
#include <span>

namespace wardlyn {

struct ControlTemplate {
    int id;
    const char* name;       // the id's symbol, e.g. "IDC_PROTECT", for tests and debugging
    const char* className;  // "BUTTON", "STATIC", "SysListView32"
    const char* text;
    int x, y, cx, cy;  // dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
};

struct DialogTemplate {
    int id;
    int x, y, cx, cy;  // dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
    const char* caption;
    const char* fontFace;
    int pointSize;
    int weight;
    std::span<const ControlTemplate> controls;
};

struct MenuItemTemplate {
    int id;
    const char* text;
};

// A menu with one popup, as the tray menu is.
struct MenuTemplate {
    int id;
    const char* popupCaption;
    std::span<const MenuItemTemplate> items;
};

}  // namespace wardlyn

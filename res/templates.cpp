// The program's dialog and menu templates.

#include "res/templates.h"

#include <iterator>

#include "platform/windows_vocabulary.h"
#include "res/resource.h"

namespace wardlyn {

// The tables keep one control to a line, as a resource script has them.
// clang-format off
namespace {

constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr std::uint32_t kFlatButton = kChild | WS_TABSTOP | BS_PUSHBUTTON | BS_FLAT;

constexpr ControlTemplate kMainControls[] = {
    {IDC_PROTECT, "IDC_PROTECT", "BUTTON", "保护网关(&P)", 12, 13, 50, 17, kFlatButton, WS_EX_TRANSPARENT},
    {IDC_UNPROTECT, "IDC_UNPROTECT", "BUTTON", "取消保护(&U)", 12, 37, 50, 17, kFlatButton, WS_EX_TRANSPARENT},
    {IDC_CLEAR, "IDC_CLEAR", "BUTTON", "清空列表(&E)", 12, 63, 50, 17, kFlatButton, WS_EX_TRANSPARENT},
    {IDC_REFRESH, "IDC_REFRESH", "BUTTON", "停止刷新(&S)", 12, 85, 50, 17, kFlatButton, WS_EX_TRANSPARENT},
    {IDC_CHECK_UPDATE, "IDC_CHECK_UPDATE", "BUTTON", "检查更新(&C)", 12, 109, 50, 17, kFlatButton, WS_EX_TRANSPARENT},
    {IDC_EXIT, "IDC_EXIT", "BUTTON", "退出程序(&X)", 12, 132, 50, 17, kFlatButton, WS_EX_TRANSPARENT},
    {IDC_COPYRIGHT, "IDC_COPYRIGHT", "STATIC", "Copyright (C) Tarnbrook. All rights reserved.", 46, 165, 200, 8,
     kChild | SS_LEFT | WS_GROUP, WS_EX_TRANSPARENT},
    {IDC_FRAME, "IDC_FRAME", "BUTTON", "", 3, 159, 286, 18, kChild | BS_GROUPBOX, 0},
    {IDC_ARP_LIST, "IDC_ARP_LIST", "SysListView32", "", 76, 3, 213, 156,
     kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_ALIGNLEFT,
     WS_EX_CLIENTEDGE | WS_EX_TRANSPARENT},
    {IDOK, "IDOK", "BUTTON", "确定", 166, 150, 50, 16, WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {IDCANCEL, "IDCANCEL", "BUTTON", "取消", 223, 149, 50, 16, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDC_STATIC, "IDC_STATIC", "BUTTON", "", 3, 2, 70, 159, kChild | BS_GROUPBOX, 0},
    {IDC_STATE, "IDC_STATE", "STATIC", "", 5, 180, 284, 9, kChild | SS_LEFT, WS_EX_TRANSPARENT},
};

constexpr ControlTemplate kUpdateControls[] = {
    {IDOK, "IDOK", "BUTTON", "确定", 132, 18, 50, 14, WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {IDCANCEL, "IDCANCEL", "BUTTON", "取消", 132, 7, 50, 14, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDC_UPDATE_STATUS, "IDC_UPDATE_STATUS", "STATIC", "正在检查应用程序更新, 请稍候...", 26, 15, 136, 8,
     kChild | SS_LEFT | WS_GROUP, WS_EX_TRANSPARENT},
};

constexpr ControlTemplate kTrustControls[] = {
    {IDC_TRUST_NOTE, "IDC_TRUST_NOTE", "STATIC", "", 7, 6, 226, 18, kChild | SS_LEFT, WS_EX_TRANSPARENT},
    {IDC_TRUST_FIRST, "IDC_TRUST_FIRST", "BUTTON", "", 7, 28, 226, 16, kFlatButton, 0},
    {IDC_TRUST_FIRST + 1, "IDC_TRUST_SECOND", "BUTTON", "", 7, 48, 226, 16, kFlatButton, 0},
    {IDC_TRUST_FIRST + 2, "IDC_TRUST_THIRD", "BUTTON", "", 7, 68, 226, 16, kFlatButton, 0},
    {IDC_TRUST_FIRST + 3, "IDC_TRUST_FOURTH", "BUTTON", "", 7, 88, 226, 16, kFlatButton, 0},
};
static_assert(std::size(kTrustControls) == 1 + kTrustButtons);

constexpr MenuItemTemplate kTrayItems[] = {
    {ID_TRAY_SHOW, "显示窗口(&S)"},
    {ID_TRAY_HOMEPAGE, "访问主页(&H)"},
    {ID_TRAY_UPDATE, "检查更新(&U)"},
    {ID_TRAY_EXIT, "退出程序(&X)"},
};

}  // namespace

constexpr DialogTemplate kMainDialogTemplate = {
    IDD_MAIN, 0, 0, 294, 192,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
        WS_MAXIMIZEBOX | DS_SETFONT,
    WS_EX_APPWINDOW | WS_EX_TOPMOST, "Wardlyn", "Tahoma", 9, 400, kMainControls,
};

constexpr DialogTemplate kUpdateDialogTemplate = {
    IDD_UPDATE, 0, 0, 189, 39, WS_POPUP | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK, WS_EX_TOPMOST,
    "", "Tahoma", 9, 400, kUpdateControls,
};

constexpr DialogTemplate kTrustDialogTemplate = {
    IDD_TRUST, 0, 0, 240, 110, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT, WS_EX_TOPMOST,
    "网关身份冲突", "Tahoma", 9, 400, kTrustControls,
};

constexpr MenuTemplate kTrayMenuTemplate = {IDR_TRAY_MENU, "Menu", kTrayItems};

// clang-format on

}  // namespace wardlyn

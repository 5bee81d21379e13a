#pragma once

// Resource identifiers: dialogs, menu, icon, controls and commands.

#include "platform/windows_vocabulary.h"

namespace wardlyn {

inline constexpr int IDC_STATIC = -1;

inline constexpr int IDD_MAIN = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDR_TRAY_MENU = 129;
inline constexpr int IDD_UPDATE = 132;
inline constexpr int IDD_TRUST = 133;  // a person settles who the gateway is

inline constexpr int IDC_ARP_LIST = 1001;
inline constexpr int IDC_REFRESH = 1002;
inline constexpr int IDC_CLEAR = 1003;
inline constexpr int IDC_PROTECT = 1004;
inline constexpr int IDC_EXIT = 1005;
inline constexpr int IDC_UNPROTECT = 1006;
inline constexpr int IDC_COPYRIGHT = 1007;
inline constexpr int IDC_FRAME = 1008;
inline constexpr int IDC_CHECK_UPDATE = 1009;
inline constexpr int IDC_UPDATE_STATUS = 1010;
inline constexpr int IDC_STATE = 1011;  // the protection in words, under the frame
inline constexpr int IDC_TRUST_NOTE = 1012;
// One button per MAC that claims the gateway, IDC_TRUST_FIRST + its place.
inline constexpr int IDC_TRUST_FIRST = 1013;
inline constexpr int kTrustButtons = 4;

inline constexpr int ID_TRAY_SHOW = 32772;
inline constexpr int ID_TRAY_EXIT = 32774;
inline constexpr int ID_TRAY_HOMEPAGE = 32777;
inline constexpr int ID_TRAY_UPDATE = 32780;

// The tray icon's callback message (WM_USER + 10).
inline constexpr unsigned WM_TRAY_NOTIFY = WM_USER + 10;

inline constexpr unsigned ID_TIMER_REFRESH = 1;

}  // namespace wardlyn

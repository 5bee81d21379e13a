#pragma once

// The templates of this program's dialogs and of its tray menu. The dialogs
// and the tray menu host are handed the one they show.

#include "platform/dialog_template.h"

namespace wardlyn {

extern const DialogTemplate kMainDialogTemplate;    // IDD_MAIN
extern const DialogTemplate kUpdateDialogTemplate;  // IDD_UPDATE
extern const DialogTemplate kTrustDialogTemplate;   // IDD_TRUST
extern const MenuTemplate kTrayMenuTemplate;        // IDR_TRAY_MENU

}  // namespace wardlyn

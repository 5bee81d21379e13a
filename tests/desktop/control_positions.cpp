#include "tests/desktop/control_positions.h"

#include "platform/dialog.h"
#include "res/templates.h"

namespace wardlyn::desktop {

std::map<int, ScreenPoint> MainWindowControlCentres() {
    CDialog layout(kMainDialogTemplate);
    layout.CreateModeless();
    std::map<int, ScreenPoint> centres;
    for (const ControlTemplate& control : kMainDialogTemplate.controls) {
        const QPoint centre = layout.GetDlgItem(control.id)->geometry().center();
        centres.emplace(control.id, ScreenPoint{centre.x(), centre.y()});
    }
    layout.EndDialog(0);
    return centres;
}

}  // namespace wardlyn::desktop

#include "tests/desktop/control_positions.h"

#include "platform/dialog.h"
#include "platform/dialog_template.h"
#include "res/resource.h"

namespace wardlyn::desktop {

std::map<int, ScreenPoint> MainWindowControlCentres() {
    CDialog layout(IDD_MAIN);
    layout.CreateModeless();
    std::map<int, ScreenPoint> centres;
    for (const ControlTemplate& control : FindDialogTemplate(IDD_MAIN)->controls) {
        const QPoint centre = layout.GetDlgItem(control.id)->geometry().center();
        centres.emplace(control.id, ScreenPoint{centre.x(), centre.y()});
    }
    layout.EndDialog(0);
    return centres;
}

}  // namespace wardlyn::desktop

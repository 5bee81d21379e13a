#include "tests/desktop/control_positions.h"

#include "platform/dialog.h"
#include "res/templates.h"

namespace wardlyn::desktop {

std::map<int, ScreenPoint> MainWindowControlCentres() {
    return ControlCentres(kMainDialogTemplate);
}

std::map<int, ScreenPoint> ControlCentres(const DialogTemplate& dialog) {
    CDialog layout(dialog);
    layout.CreateModeless();
    std::map<int, ScreenPoint> centres;
    for (const ControlTemplate& control : dialog.controls) {
        const QPoint centre = layout.GetDlgItem(control.id)->geometry().center();
        centres.emplace(control.id, ScreenPoint{centre.x(), centre.y()});
    }
    layout.EndDialog(0);
    return centres;
}

std::optional<ScreenPoint> ControlOnScreen(const XSession& x, const std::string& window,
                                           const std::map<int, ScreenPoint>& centres, int id) {
    const std::optional<WindowGeometry> corner = x.GeometryOf(window);
    if (!corner) return std::nullopt;
    const ScreenPoint offset = centres.at(id);
    return ScreenPoint{corner->x + offset.x, corner->y + offset.y};
}

}  // namespace wardlyn::desktop

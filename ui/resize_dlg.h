#pragma once

// A dialog whose registered controls follow the window as it is resized,
// with a size grip in the bottom-right corner and the opening size as the
// smallest size.

#include <vector>

#include "platform/dialog.h"
#include "ui/anchor_layout.h"

class QSizeGrip;

namespace wardlyn {

class CResizeDlg : public CDialog {
public:
    explicit CResizeDlg(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CResizeDlg() override;

    void AnchorControl(QWidget* control, CSize first, CSize second = ANCHOR_NONE);
    void LayoutControls();
    void PlaceSizeGrip();
    void ClearAnchors() { m_anchors.clear(); }

    // True when the program itself can bring its minimised window back, as
    // an X client can (it maps the window again). A Wayland client cannot:
    // xdg-shell has no request that undoes a minimise, so only a task bar or
    // a dock of the desktop's would ever show the window again.
    static bool MinimisedWindowComesBack();

protected:
    BOOL OnInitDialog() override;
    void showEvent(QShowEvent* event) override;
    // True while the window system holds the window minimised though the
    // widget was never told: a Wayland title bar's own minimise button asks
    // the compositor, and Qt's Wayland window reports itself unminimised at
    // once (the protocol tells no minimise). Cleared when the window is
    // shown afresh.
    bool MinimisedInWindowSystem() const { return m_minimisedInWindowSystem; }
    void OnDestroy() override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnWindowStates(Qt::WindowStates states);

    bool m_bLayoutReady = false;
    bool m_minimisedInWindowSystem = false;
    CSize m_sizeGrip;
    RECT m_rcGrip;
    std::vector<AnchorEntry<QWidget*>> m_anchors;
    QSizeGrip* m_grip = nullptr;
};

}  // namespace wardlyn

#include "ui/resize_dlg.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QShowEvent>
#include <QSizeGrip>
#include <QStyle>
#include <QWindow>

#include "platform/windows_vocabulary.h"

namespace wardlyn {

namespace {

// QRect::right() is left + width - 1, but RECT's right and bottom are exclusive, so they come from
// the size: left 10 and width 20 give 30, not 29.
RECT ToRect(const QRect& rect) {
    return RECT{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

QRect ToQRect(const RECT& rect) {
    return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

}  // namespace

CResizeDlg::CResizeDlg(const DialogTemplate& dialogTemplate, QWidget* parent)
    : CDialog(dialogTemplate, parent) {
    const int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_sizeGrip = CSize{extent, extent};
}

CResizeDlg::~CResizeDlg() = default;

bool CResizeDlg::MinimisedWindowComesBack() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

BOOL CResizeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_grip = new QSizeGrip(this);
    m_grip->setObjectName("sizeGrip");
    PlaceSizeGrip();
    setMinimumSize(width(), height());
    m_bLayoutReady = true;
    return TRUE;
}

void CResizeDlg::AnchorControl(QWidget* control, CSize first, CSize second) {
    if (control == nullptr) return;
    const std::uint32_t style = GetStyle(control);
    const AnchorClassification classification = ClassifyAnchorControl(GetClassName(control), style);
    if (classification.bAddClipSiblings) SetStyle(control, style | WS_CLIPSIBLINGS);
    // In a client 400 wide, a right edge at 380 anchored at 100 percent stores the offset -20; at
    // 600 wide it lands on 580.
    m_anchors.push_back(MakeAnchorEntry(control, classification, first, second, width(), height(),
                                        ToRect(control->geometry())));
}

void CResizeDlg::LayoutControls() {
    const int clientW = width();
    const int clientH = height();
    for (const AnchorEntry<QWidget*>& entry : m_anchors) {
        const QRect wanted = ToQRect(LayoutRect(entry, clientW, clientH));
        if (wanted == entry.hWnd->geometry()) continue;
        entry.hWnd->setGeometry(wanted);
        // A text static is repainted at once; the rest repaint together when
        // the event loop comes round, which is what a batch of moves gives.
        if (entry.bRepaintNow) entry.hWnd->repaint();
    }
    PlaceSizeGrip();
}

void CResizeDlg::PlaceSizeGrip() {
    // Unqualified, the name would find this member instead of the free function.
    m_rcGrip = ::wardlyn::PlaceSizeGrip(RECT{0, 0, width(), height()}, m_sizeGrip);
    // Until OnInitDialog has made the grip, a resize only records the rectangle.
    if (m_grip == nullptr) return;
    m_grip->setGeometry(ToQRect(m_rcGrip));
    m_grip->raise();
    // Drawn only while not maximised; the corner still resizes.
    m_grip->setVisible(!isMaximized());
}

void CResizeDlg::OnDestroy() {
    CDialog::OnDestroy();
    ClearAnchors();
}

void CResizeDlg::resizeEvent(QResizeEvent* event) {
    CDialog::resizeEvent(event);
    LayoutControls();
}

void CResizeDlg::showEvent(QShowEvent* event) {
    m_minimisedInWindowSystem = false;
    CDialog::showEvent(event);
    // A window shown afresh has a new window handle.
    if (QWindow* window = windowHandle(); window != nullptr && !MinimisedWindowComesBack()) {
        connect(window, &QWindow::windowStateChanged, this, &CResizeDlg::OnWindowStates,
                Qt::UniqueConnection);
    }
}

void CResizeDlg::OnWindowStates(Qt::WindowStates states) {
    if (!states.testFlag(Qt::WindowMinimized) || windowState().testFlag(Qt::WindowMinimized))
        return;
    // Minimised by the window's own title bar, behind the widget's back: the
    // dialog decides what that means, as for a minimise the widget hears of.
    // Not from inside that button's click: hiding the window may drop the
    // surface whose title bar is still handling it.
    m_minimisedInWindowSystem = true;
    QMetaObject::invokeMethod(
        this, [this] { SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0); }, Qt::QueuedConnection);
}

void CResizeDlg::changeEvent(QEvent* event) {
    CDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) PlaceSizeGrip();
}

}  // namespace wardlyn

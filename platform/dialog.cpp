#include "platform/dialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "platform/windows_vocabulary.h"

namespace wardlyn {

namespace {

// MulDiv: a * b / c rounded to the nearest integer, as dialog units are.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

Qt::WindowFlags FlagsOf(const DialogTemplate& dialog) {
    Qt::WindowFlags flags;
    if ((dialog.style & WS_CAPTION) == WS_CAPTION) {
        flags =
            Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (dialog.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
        if (dialog.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    } else {
        // A popup without caption bar: a small framed box.
        flags = Qt::Dialog | Qt::FramelessWindowHint;
    }
    if (dialog.exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

}  // namespace

CDialog::CDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent), m_template(dialogTemplate) {}

CDialog::~CDialog() = default;

void CDialog::Create() {
    if (m_created) return;

    QFont font(QString::fromUtf8(m_template.fontFace), m_template.pointSize);
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Weight(m_template.weight));
    setFont(font);
    // The dialog base units: the font's average character width and height,
    // measured as Windows measures them.
    const QFontMetrics metrics(font);
    const int alphabetWidth =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseUnitX = (alphabetWidth / 26 + 1) / 2;
    m_baseUnitY = metrics.height();

    setWindowFlags(FlagsOf(m_template));
    setWindowTitle(QString::fromUtf8(m_template.caption));
    const QRect client = PixelRect(0, 0, m_template.cx, m_template.cy);
    resize(client.size());
    if (!(m_template.style & WS_THICKFRAME)) setFixedSize(client.size());
    if (!(m_template.style & WS_CAPTION))
        setStyleSheet("CDialog { border: 1px solid palette(dark); }");
    CreateControls();
    m_created = true;
}

void CDialog::CreateControls() {
    for (const ControlTemplate& control : m_template.controls) {
        QWidget* widget = CreateControl(control);
        widget->setObjectName(control.name);
        widget->setGeometry(PixelRect(control.x, control.y, control.cx, control.cy));
        widget->setVisible((control.style & WS_VISIBLE) != 0);
        if (qobject_cast<QGroupBox*>(widget) != nullptr) {
            // A group box only frames its neighbours: it never takes a click,
            // and it lies under them whatever the template's order.
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget->lower();
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // A screen reader says "保护网关", not "保护网关(P)".
            button->setAccessibleName(QString::fromStdString(WithoutMnemonic(control.text)));
            // Enter is handled by the dialog (keyPressEvent), as Windows does.
            button->setAutoDefault(false);
            button->setDefault(false);
            const int id = control.id;
            connect(button, &QPushButton::clicked, this,
                    [this, id] { SendMessage(WM_COMMAND, static_cast<WPARAM>(id), 0); });
        }
        m_items.emplace(control.id, widget);  // the first control of an id wins
        m_controls.emplace(widget, ControlInfo{&control, control.style});
    }
}

QWidget* CDialog::CreateControl(const ControlTemplate& control) {
    const QString text = QString::fromUtf8(control.text);
    const std::string className = control.className;
    if (className == "BUTTON") {
        if ((control.style & 0x0F) == BS_GROUPBOX) return new QGroupBox(text, this);
        return new QPushButton(text, this);
    }
    if (className == "STATIC") return new QLabel(text, this);
    if (className == "SysListView32") return new QTableView(this);
    return new QWidget(this);
}

QRect CDialog::PixelRect(int x, int y, int cx, int cy) const {
    const int left = DialogUnitsToPixelsX(x);
    const int top = DialogUnitsToPixelsY(y);
    return QRect(left, top, DialogUnitsToPixelsX(x + cx) - left,
                 DialogUnitsToPixelsY(y + cy) - top);
}

int CDialog::DialogUnitsToPixelsX(int units) const {
    return MulDiv(units, m_baseUnitX, 4);
}
int CDialog::DialogUnitsToPixelsY(int units) const {
    return MulDiv(units, m_baseUnitY, 8);
}

void CDialog::Initialize() {
    Create();
    m_ended = false;
    OnInitDialog();
}

bool CDialog::HiddenDuringInit() const {
    return testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden();
}

bool CDialog::CreateModeless() {
    Initialize();
    if (!m_ended && (m_template.style & WS_VISIBLE) && !HiddenDuringInit()) show();
    return true;
}

int CDialog::DoModal() {
    Initialize();
    if (!m_ended) {
        // The modal loop shows the dialog, unless it hid itself while starting.
        if (!HiddenDuringInit()) show();
        QEventLoop loop;
        m_loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        m_loop = nullptr;
    }
    OnDestroy();
    m_destroyed = true;
    return m_result;
}

void CDialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    hide();
    if (m_loop != nullptr) m_loop->exit(result);
}

QWidget* CDialog::GetDlgItem(int id) const {
    const auto found = m_items.find(id);
    return found == m_items.end() ? nullptr : found->second;
}

std::string WithoutMnemonic(std::string_view text) {
    // "保护网关(&P)": the bracketed key goes whole.
    if (text.size() >= 4 && text.ends_with(')') && text[text.size() - 4] == '(' &&
        text[text.size() - 3] == '&') {
        text.remove_suffix(4);
    }
    std::string said;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
        if (text[i] == '&' && i + 1 < text.size()) ++i;  // "&&" is one "&"
        said += text[i];
    }
    return said;
}

std::string CDialog::GetClassName(const QWidget* control) const {
    const auto found = m_controls.find(control);
    return found == m_controls.end() ? std::string() : found->second.source->className;
}

std::uint32_t CDialog::GetStyle(const QWidget* control) const {
    const auto found = m_controls.find(control);
    return found == m_controls.end() ? 0 : found->second.style;
}

void CDialog::SetStyle(const QWidget* control, std::uint32_t style) {
    const auto found = m_controls.find(control);
    if (found != m_controls.end()) found->second.style = style;
}

void CDialog::SetTimer(unsigned id, unsigned periodMs) {
    std::unique_ptr<QTimer>& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        connect(timer.get(), &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timer->start(static_cast<int>(periodMs));
}

void CDialog::KillTimer(unsigned id) {
    m_timers.erase(id);
}

int CDialog::MessageBox(const char* text, const char* caption, unsigned type) {
    IMessageBoxes& boxes = m_boxes != nullptr ? *m_boxes : QtMessageBoxes();
    return boxes.Show(this, text, caption, type);
}

void CDialog::RaiseMessageBoxes() {
    (m_boxes != nullptr ? *m_boxes : QtMessageBoxes()).RaiseOpen();
}

void CDialog::EndMessageBoxes() {
    (m_boxes != nullptr ? *m_boxes : QtMessageBoxes()).EndOpen();
}

LRESULT CDialog::SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(static_cast<int>(LOWORD(wParam)));
            return 0;
        case WM_CLOSE:
            // The default processing of a close request is the command IDCANCEL.
            OnCommand(IDCANCEL);
            return 0;
        case WM_SYSCOMMAND:
            OnSysCommand(static_cast<unsigned>(wParam));
            return 0;
        case WM_TIMER:
            OnTimer(static_cast<unsigned>(wParam));
            return 0;
        default:
            return OnMessage(message, wParam, lParam);
    }
}

LRESULT CDialog::OnMessage(unsigned, WPARAM, LPARAM) {
    return 0;
}

void CDialog::SetForegroundWindow() {
    raise();
    activateWindow();
}

bool CDialog::OnCommand(int id) {
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

void CDialog::OnSysCommand(unsigned id) {
    if (id == SC_MINIMIZE) {
        m_minimizedItself = true;
        m_minimizing = true;
        showMinimized();
        m_minimizing = false;
    } else if (id == SC_CLOSE) {
        SendMessage(WM_CLOSE, 0, 0);
    }
}

void CDialog::ShowRestored() {
    if (isHidden() && m_wasMinimized) {
        // A window minimised once may keep the window system's hint to map it
        // minimised (restoring it in the window manager does not clear it),
        // so it would come back as an icon. A hidden window can drop its
        // native window; showing it makes a fresh one with fresh hints.
        m_wasMinimized = false;
        destroy();
    }
    showNormal();
}

void CDialog::OnDestroy() {
    m_timers.clear();
}

void CDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // As in a Windows dialog: the focused push button is the default
            // one, and Enter presses it; elsewhere Enter is IDOK.
            auto* button = qobject_cast<QPushButton*>(focusWidget());
            const auto control = button ? m_controls.find(button) : m_controls.end();
            if (control != m_controls.end() && button->isEnabled()) {
                SendMessage(WM_COMMAND, static_cast<WPARAM>(control->second.source->id), 0);
                return;
            }
            SendMessage(WM_COMMAND, IDOK, 0);
            return;
        }
        case Qt::Key_Escape:
            SendMessage(WM_COMMAND, IDCANCEL, 0);
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CDialog::closeEvent(QCloseEvent* event) {
    // The close box, Alt+F4 and the window manager's close request.
    event->ignore();
    SendMessage(WM_CLOSE, 0, 0);
}

void CDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (windowState().testFlag(Qt::WindowMinimized)) m_wasMinimized = true;
    if (m_minimizing) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool minimised = windowState().testFlag(Qt::WindowMinimized);
    if (minimised && !change->oldState().testFlag(Qt::WindowMinimized)) {
        // The window manager minimised us: the dialog decides what that means.
        m_minimizedItself = false;
        OnSysCommand(SC_MINIMIZE);
        // Undone when the dialog did neither minimise nor hide itself. A hidden
        // window keeps the state: clearing it would map the window again
        // (ShowRestored clears it when the window comes back).
        if (isVisible() && !m_minimizedItself) setWindowState(windowState() & ~Qt::WindowMinimized);
    }
}

void CDialog::accept() {
    SendMessage(WM_COMMAND, IDOK, 0);
}
void CDialog::reject() {
    SendMessage(WM_COMMAND, IDCANCEL, 0);
}
void CDialog::done(int result) {
    EndDialog(result);
}

}  // namespace wardlyn

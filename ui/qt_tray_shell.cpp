#include "ui/qt_tray_shell.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QString>
#include <string_view>
#include <utility>

namespace wardlyn {

namespace {

// The mouse message a Windows shell reports for the same gesture; nothing
// for gestures it has no message for here.
std::optional<unsigned> MouseMessageFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            return WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        case QSystemTrayIcon::Trigger:
            return WM_LBUTTONUP;
        default:
            return std::nullopt;
    }
}

}  // namespace

QtTrayShell::QtTrayShell(TrayAvailable trayAvailable, QObject* parent)
    : QObject(parent),
      m_trayAvailable(std::move(trayAvailable)),
      m_trayIcon(new QSystemTrayIcon(this)) {
    m_trayIcon->setObjectName(QStringLiteral("trayIcon"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &QtTrayShell::OnActivated);
}

bool QtTrayShell::Shell_NotifyIconA(unsigned message, const NOTIFYICONDATAA& data) {
    if (message == NIM_ADD) return Add(data);
    if (message == NIM_MODIFY) return Modify(data);
    if (message == NIM_DELETE) return Delete();
    return false;
}

void QtTrayShell::Apply(const NOTIFYICONDATAA& data) {
    if ((data.uFlags & NIF_ICON) && data.hIcon != nullptr) m_trayIcon->setIcon(*data.hIcon);
    if (data.uFlags & NIF_TIP) {
        const std::string_view field(data.szTip, sizeof data.szTip);
        const std::string_view tip = field.substr(0, field.find('\0'));
        m_trayIcon->setToolTip(QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size())));
    }
}

bool QtTrayShell::Add(const NOTIFYICONDATAA& data) {
    if (m_shown || !m_trayAvailable()) return false;
    Apply(data);
    m_shown = data;
    m_trayIcon->show();
    return true;
}

bool QtTrayShell::Modify(const NOTIFYICONDATAA& data) {
    if (!m_shown) return false;
    Apply(data);
    return true;
}

bool QtTrayShell::Delete() {
    if (!m_shown) return false;
    m_shown.reset();
    m_trayIcon->hide();
    return true;
}

// The owner is told from the event loop, as a Windows shell posts its
// callbacks: its handler may hide or delete this very icon, which must not
// happen inside the icon's own event handling.
void QtTrayShell::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    const std::optional<unsigned> mouseMessage = MouseMessageFor(reason);
    if (!mouseMessage) return;
    QMetaObject::invokeMethod(
        this, [this, message = *mouseMessage] { Deliver(message); }, Qt::QueuedConnection);
}

// An icon deleted since the gesture has no owner to tell any more.
void QtTrayShell::Deliver(unsigned mouseMessage) {
    if (!m_shown || !(m_shown->uFlags & NIF_MESSAGE)) return;
    m_shown->hWnd->SendMessage(m_shown->uCallbackMessage, m_shown->uID, mouseMessage);
}

const MenuTemplate* QtTrayMenuHost::LoadMenuA(int id) {
    return id == m_menu.id ? &m_menu : nullptr;
}

ScreenPoint QtTrayMenuHost::GetCursorPos() {
    const QPoint pos = QCursor::pos();
    return {pos.x(), pos.y()};
}

// The texts keep their "&S" mnemonics, which QMenu reads the same way.
int QtTrayMenuHost::TrackPopupMenu(std::span<const MenuItemTemplate> items,
                                   std::size_t defaultPosition, ScreenPoint at) {
    QMenu menu;
    menu.setObjectName(QStringLiteral("trayMenu"));
    for (const MenuItemTemplate& item : items) {
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setData(item.id);
    }
    const QList<QAction*> actions = menu.actions();
    if (defaultPosition < static_cast<std::size_t>(actions.size())) {
        menu.setDefaultAction(actions[static_cast<qsizetype>(defaultPosition)]);
    }
    const QAction* chosen = menu.exec(QPoint(at.x, at.y));
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

bool QtTrayShell::ShowMessage(const QString& title, const QString& text) {
    if (!m_shown) return false;
    m_trayIcon->showMessage(title, text, QSystemTrayIcon::Warning);
    return true;
}

}  // namespace wardlyn

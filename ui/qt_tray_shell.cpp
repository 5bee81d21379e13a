#include "ui/qt_tray_shell.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QIcon>
#include <QMenu>
#include <QString>
#include <string_view>
#include <utility>

namespace wardlyn {

namespace {

// The mouse message a Windows shell reports for the same gesture; nothing
// for gestures it has no message for here. A click is the icon's primary
// action (the one a double-click is on Windows) on every tray: a
// StatusNotifierItem host has no double-click at all, and a user should not
// need to know which tray the window found when it started. The second
// click of a double-click on an embedded icon finds the window already
// back, so it does nothing.
std::optional<unsigned> MouseMessageFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        default:
            return std::nullopt;
    }
}

}  // namespace

TrayProtocol DesktopTrayProtocol() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const bool watched =
        bus != nullptr && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
    return watched ? TrayProtocol::StatusNotifierItem : TrayProtocol::EmbeddedWindow;
}

QtTrayShell::QtTrayShell(ITrayMenuHost& menus, TrayAvailable trayAvailable, TrayProtocol protocol,
                         QObject* parent)
    : QObject(parent),
      m_menus(menus),
      m_trayAvailable(std::move(trayAvailable)),
      m_protocol(protocol),
      m_trayIcon(new QSystemTrayIcon(this)) {
    m_trayIcon->setObjectName(QStringLiteral("trayIcon"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &QtTrayShell::OnActivated);
}

// The icon goes before the menu it may still point to.
QtTrayShell::~QtTrayShell() {
    delete m_trayIcon;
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
    if (m_protocol == TrayProtocol::StatusNotifierItem && !m_exportedMenu) {
        ExportMenu(static_cast<int>(LOWORD(data.uID)));
    }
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

// The host shows this menu itself, from D-Bus, while the icon is shown.
// Its texts keep their "&S" mnemonics, which Qt passes on in the host's form.
void QtTrayShell::ExportMenu(int menuId) {
    const MenuTemplate* menu = m_menus.LoadMenuA(menuId);
    if (menu == nullptr || menu->items.empty()) return;
    m_exportedMenu = std::make_unique<QMenu>();
    m_exportedMenu->setObjectName(QStringLiteral("exportedTrayMenu"));
    for (const MenuItemTemplate& item : menu->items) {
        QAction* action = m_exportedMenu->addAction(QString::fromUtf8(item.text));
        const auto wParam = static_cast<WPARAM>(LOWORD(static_cast<unsigned>(item.id)));
        connect(action, &QAction::triggered, this, [this, wParam] {
            QMetaObject::invokeMethod(
                this, [this, wParam] { Deliver(WM_COMMAND, wParam, 0); }, Qt::QueuedConnection);
        });
    }
    m_trayIcon->setContextMenu(m_exportedMenu.get());
}

// The owner is told from the event loop, as a Windows shell posts its
// callbacks: its handler may hide or delete this very icon, which must not
// happen inside the icon's own event handling.
void QtTrayShell::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    const std::optional<unsigned> mouseMessage = MouseMessageFor(reason);
    if (!mouseMessage) return;
    QMetaObject::invokeMethod(
        this,
        [this, mouseMessage = *mouseMessage] {
            if (m_shown) Deliver(m_shown->uCallbackMessage, m_shown->uID, mouseMessage);
        },
        Qt::QueuedConnection);
}

// An icon deleted since the gesture has no owner to tell any more. A menu
// command brings the owner forward first, as the popup does, so that what
// the command opens gets the input focus.
void QtTrayShell::Deliver(unsigned message, WPARAM wParam, LPARAM lParam) {
    if (!m_shown || !(m_shown->uFlags & NIF_MESSAGE)) return;
    if (message == WM_COMMAND) m_shown->hWnd->SetForegroundWindow();
    m_shown->hWnd->SendMessage(message, wParam, lParam);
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

#include "ui/tray_icon.h"

#include <cstring>

namespace wardlyn {

namespace {

constexpr unsigned kShownFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

// Copies tip into the 128-byte field. A longer text loses its end, and the
// cut moves back to the start of a UTF-8 character it would split.
void CopyTip(const char* tip, char (&szTip)[128]) {
    std::memset(szTip, 0, sizeof szTip);
    if (tip == nullptr) return;
    constexpr std::size_t kMax = sizeof szTip - 1;
    std::size_t length = std::strlen(tip);
    if (length > kMax) {
        length = kMax;
        // Continuation bytes are 10xxxxxx; the first one cut off must not be one.
        while (length > 0 && (static_cast<unsigned char>(tip[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(szTip, tip, length);
}

}  // namespace

CTrayIcon::CTrayIcon(ITrayShell& shell, ITrayMenuHost& menuHost)
    : m_shell(shell), m_menuHost(menuHost) {}

CTrayIcon::~CTrayIcon() {
    RemoveFromTray();
}

bool CTrayIcon::AddToTray(HWND owner, unsigned callbackMessage, const char* tip, HICON icon,
                          unsigned id) {
    if (owner == nullptr || !owner->IsWindow()) {
        m_bCreated = false;
        return false;
    }
    m_iconData.cbSize = NOTIFYICONDATAA_V2_SIZE;
    m_iconData.hWnd = owner;
    m_iconData.uID = id;
    m_iconData.hIcon = icon;
    m_iconData.uCallbackMessage = callbackMessage;
    m_iconData.uFlags = kShownFlags;
    CopyTip(tip, m_iconData.szTip);
    m_bCreated = m_shell.Shell_NotifyIconA(NIM_ADD, m_iconData);
    return m_bCreated;
}

// The flags change whatever the shell answers: a refused delete still counts
// as removed, so the owner never retries it.
bool CTrayIcon::RemoveFromTray() {
    if (!m_bCreated) return false;
    const bool result = Notify(NIM_DELETE, 0);
    m_bCreated = false;
    return result;
}

bool CTrayIcon::HideFromTray() {
    if (!m_bCreated || m_bHiddenFromTray) return false;
    const bool result = Notify(NIM_DELETE, NIF_ICON);
    m_bHiddenFromTray = true;
    return result;
}

bool CTrayIcon::RestoreToTray() {
    if (!m_bCreated || !m_bHiddenFromTray) return false;
    const bool result = Notify(NIM_ADD, kShownFlags);
    m_bHiddenFromTray = false;
    return result;
}

bool CTrayIcon::SetIconAndTip(HICON icon, const char* tip) {
    if (!m_bCreated) return false;
    m_iconData.hIcon = icon;
    CopyTip(tip, m_iconData.szTip);
    if (m_bHiddenFromTray) return true;  // RestoreToTray shows them
    return Notify(NIM_MODIFY, NIF_ICON | NIF_TIP);
}

bool CTrayIcon::Notify(unsigned message, unsigned flags) {
    m_iconData.uFlags = flags;
    return m_shell.Shell_NotifyIconA(message, m_iconData);
}

// An icon that was never added belongs to no window, so nothing is for it.
LRESULT CTrayIcon::HandleNotification(WPARAM wParam, LPARAM lParam) {
    if (m_iconData.hWnd == nullptr || wParam != m_iconData.uID) return 0;
    const unsigned mouseMessage = LOWORD(static_cast<std::uintmax_t>(lParam));
    if (mouseMessage == WM_RBUTTONUP) return ShowPopup();
    if (mouseMessage == WM_LBUTTONDBLCLK) return RunFirstCommand();
    return 1;
}

// The menu is loaded on every use; nothing of it is kept between
// notifications. A menu without items counts as one without a popup.
std::span<const MenuItemTemplate> CTrayIcon::LoadPopup() {
    const MenuTemplate* menu = m_menuHost.LoadMenuA(static_cast<int>(LOWORD(m_iconData.uID)));
    if (menu == nullptr) return {};
    return menu->items;
}

LRESULT CTrayIcon::ShowPopup() {
    const std::span<const MenuItemTemplate> popup = LoadPopup();
    if (popup.empty()) return 0;
    const ScreenPoint at = m_menuHost.GetCursorPos();
    // The owner comes to the front first, so that the popup and whatever its
    // command opens get the input focus.
    m_iconData.hWnd->SetForegroundWindow();
    const int chosen = m_menuHost.TrackPopupMenu(popup, 0, at);
    if (chosen != 0) SendCommand(chosen);
    return 1;
}

LRESULT CTrayIcon::RunFirstCommand() {
    const std::span<const MenuItemTemplate> popup = LoadPopup();
    if (popup.empty()) return 0;
    m_iconData.hWnd->SetForegroundWindow();
    SendCommand(popup.front().id);
    return 1;
}

// The owner may end or destroy everything from its command handler, so this
// is the last thing a notification does.
void CTrayIcon::SendCommand(int id) {
    // The high word is the notification code, 0 for a menu.
    const WPARAM wParam = LOWORD(static_cast<std::uintmax_t>(id));
    m_iconData.hWnd->SendMessage(WM_COMMAND, wParam, 0);
}

}  // namespace wardlyn

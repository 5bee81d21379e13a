#include "ui/qt_tray_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "res/resource.h"
#include "res/templates.h"

#include "tests/fixtures/case_names.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingWindow : public IWindow {
public:
    LRESULT SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) override {
        // The three numbers join into one line in decimal, so a single expectation covers the
        // order and the content of the calls.
        messages.push_back(std::to_string(message) + " " + std::to_string(wParam) + " " +
                           std::to_string(lParam));
        return 1;
    }
    void SetForegroundWindow() override { messages.push_back("foreground"); }
    bool IsWindow() const override { return true; }

    std::vector<std::string> messages;
};

// QPixmap needs an existing QGuiApplication, so the icon is made as each fixture is built; a
// namespace-scope constant would be built before main creates the application.
QIcon RedIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// A shell that believes in a notification area, which offscreen has none of.
// It speaks the protocol the test names, XEmbed unless told.
class QtTrayShellTest : public ::testing::Test {
protected:
    NOTIFYICONDATAA Record(const char* tip = "Wardlyn 版本") {
        NOTIFYICONDATAA data{};
        data.cbSize = NOTIFYICONDATAA_V2_SIZE;
        data.hWnd = &window;
        data.uID = IDR_TRAY_MENU;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = WM_TRAY_NOTIFY;
        data.hIcon = &icon;
        // The record starts zeroed and the copy stops one byte short, so szTip ends in a null even
        // when the tip fills it.
        std::strncpy(data.szTip, tip, sizeof data.szTip - 1);
        return data;
    }
    QSystemTrayIcon* TrayIcon() { return shell.findChild<QSystemTrayIcon*>("trayIcon"); }

    RecordingWindow window;
    QIcon icon = RedIcon();
    QtTrayMenuHost menus{kTrayMenuTemplate};
    QtTrayShell shell{menus, [] { return true; }, TrayProtocol::EmbeddedWindow};
};

TEST(QtTrayShellOffscreen, AddFailsWithoutANotificationArea) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
    RecordingWindow window;
    QtTrayMenuHost menus(kTrayMenuTemplate);
    QtTrayShell shell(menus);
    NOTIFYICONDATAA data{};
    data.hWnd = &window;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

    EXPECT_FALSE(shell.Shell_NotifyIconA(NIM_ADD, data));
    // A failed add still leaves a trayIcon child, which this line dereferences; it is just not
    // shown, and the delete below has nothing to remove.
    EXPECT_FALSE(shell.findChild<QSystemTrayIcon*>("trayIcon")->isVisible());
    EXPECT_FALSE(shell.Shell_NotifyIconA(NIM_DELETE, data));
}

TEST_F(QtTrayShellTest, AddShowsTheRecordsIconAndTip) {
    ASSERT_TRUE(shell.Shell_NotifyIconA(NIM_ADD, Record()));
    EXPECT_TRUE(TrayIcon()->isVisible());
    EXPECT_EQ(TrayIcon()->toolTip(), QStringLiteral("Wardlyn 版本"));
    // Copies of a QIcon share a cache key, so this shows that the record's own icon arrived and
    // not one that merely looks alike.
    EXPECT_EQ(TrayIcon()->icon().cacheKey(), icon.cacheKey());
}

// Walks through both states: delete fails with no icon, a second add fails while one is held, and
// after a delete the same shell can add again.
TEST_F(QtTrayShellTest, HoldsOneIconAtATime) {
    EXPECT_FALSE(shell.Shell_NotifyIconA(NIM_DELETE, Record()));
    EXPECT_TRUE(shell.Shell_NotifyIconA(NIM_ADD, Record()));
    EXPECT_FALSE(shell.Shell_NotifyIconA(NIM_ADD, Record()));
    EXPECT_TRUE(shell.Shell_NotifyIconA(NIM_DELETE, Record()));
    EXPECT_FALSE(TrayIcon()->isVisible());
    EXPECT_FALSE(shell.Shell_NotifyIconA(NIM_DELETE, Record()));
    EXPECT_TRUE(shell.Shell_NotifyIconA(NIM_ADD, Record()));
    EXPECT_TRUE(TrayIcon()->isVisible());
}

struct Gesture {
    const char* name;
    QSystemTrayIcon::ActivationReason reason;
    std::optional<unsigned> mouseMessage;
    TrayProtocol protocol = TrayProtocol::EmbeddedWindow;
};

class GestureTest : public QtTrayShellTest, public ::testing::WithParamInterface<Gesture> {};

TEST_P(GestureTest, ReachesTheOwnerFromTheEventLoop) {
    // The fixture's shell is fixed to EmbeddedWindow, so each case builds its own with the
    // protocol it names.
    QtTrayShell gestureShell(
        menus, [] { return true; }, GetParam().protocol);
    ASSERT_TRUE(gestureShell.Shell_NotifyIconA(NIM_ADD, Record()));
    emit gestureShell.findChild<QSystemTrayIcon*>("trayIcon")->activated(GetParam().reason);
    // Still silent straight after the signal: the message has to be queued, not sent to the owner
    // from inside Qt's signal.
    EXPECT_THAT(window.messages, IsEmpty());

    QCoreApplication::processEvents();
    if (!GetParam().mouseMessage) {
        EXPECT_THAT(window.messages, IsEmpty());
        return;
    }
    // 1034 is the record's callback message and 129 its uID, passed as wParam; lParam carries the
    // mouse message, so a DoubleClick reads "1034 129 515".
    EXPECT_THAT(window.messages,
                ElementsAre("1034 129 " + std::to_string(*GetParam().mouseMessage)));
}

INSTANTIATE_TEST_SUITE_P(
    Tray, GestureTest,
    ::testing::Values(  // A click brings the window back on an embedded icon as on a host's;
                        // the second click of a double-click finds it back already.
        Gesture{"Trigger", QSystemTrayIcon::Trigger, WM_LBUTTONDBLCLK},
        Gesture{"DoubleClick", QSystemTrayIcon::DoubleClick, std::nullopt},
        Gesture{"Context", QSystemTrayIcon::Context, WM_RBUTTONUP},
        Gesture{"MiddleClick", QSystemTrayIcon::MiddleClick, std::nullopt},
        // A StatusNotifierItem host's click is the item's one activation.
        Gesture{"HostActivation", QSystemTrayIcon::Trigger, WM_LBUTTONDBLCLK,
                TrayProtocol::StatusNotifierItem},
        Gesture{"HostContextMenu", QSystemTrayIcon::Context, WM_RBUTTONUP,
                TrayProtocol::StatusNotifierItem}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(QtTrayShellTest, GestureOfADeletedIconIsDropped) {
    ASSERT_TRUE(shell.Shell_NotifyIconA(NIM_ADD, Record()));
    emit TrayIcon()->activated(QSystemTrayIcon::Trigger);
    shell.Shell_NotifyIconA(NIM_DELETE, Record());
    QCoreApplication::processEvents();
    EXPECT_THAT(window.messages, IsEmpty());
}

// A StatusNotifierItem host shows the item's menu itself; an embedded icon
// has none, or Qt would open it beside the program's own popup.
TEST_F(QtTrayShellTest, TheMenuIsExportedOnlyToAHostThatShowsIt) {
    ASSERT_TRUE(shell.Shell_NotifyIconA(NIM_ADD, Record()));
    EXPECT_EQ(TrayIcon()->contextMenu(), nullptr);

    QtTrayShell hostShell(
        menus, [] { return true; }, TrayProtocol::StatusNotifierItem);
    ASSERT_TRUE(hostShell.Shell_NotifyIconA(NIM_ADD, Record()));
    const QMenu* menu = hostShell.findChild<QSystemTrayIcon*>("trayIcon")->contextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (const QAction* action : menu->actions()) texts << action->text();
    EXPECT_EQ(texts, QStringList({"显示窗口(&S)", "访问主页(&H)", "检查更新(&U)", "退出程序(&X)"}));

    // Chosen in the host: the command reaches the owner from the event
    // loop, after the owner came forward; after a delete, nobody.
    menu->actions().at(3)->trigger();
    EXPECT_THAT(window.messages, IsEmpty());
    QCoreApplication::processEvents();
    // 273 is WM_COMMAND, with the item's id as wParam and a zero lParam, as a Win32 menu sends it.
    EXPECT_THAT(window.messages,
                ElementsAre("foreground", "273 " + std::to_string(ID_TRAY_EXIT) + " 0"));
    menu->actions().at(0)->trigger();
    hostShell.Shell_NotifyIconA(NIM_DELETE, Record());
    QCoreApplication::processEvents();
    // The two lines are those of the exit choice; the show choice was still pending when the icon
    // was deleted.
    EXPECT_EQ(window.messages.size(), 2u);
}

// --- the popup menu ----------------------------------------------------------

struct MenuKey {
    const char* name;
    Qt::Key key;
    int command;
};

class MenuKeyTest : public ::testing::TestWithParam<MenuKey> {};

// Looks at the open menu from inside its event loop, then presses the key.
TEST_P(MenuKeyTest, ShowsTheTrayMenuAtThePointAndReturnsTheChoice) {
    QStringList texts;
    bool firstIsDefault = false;
    QPoint shownAt;
    // TrackPopupMenu blocks until the menu closes, so the look inside is queued first and runs in
    // the menu's own loop. It fills the locals by reference, and its key press is what lets the
    // call return.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || menu->objectName() != QStringLiteral("trayMenu")) return;
        for (const QAction* action : menu->actions()) texts << action->text();
        firstIsDefault = menu->defaultAction() == menu->actions().value(0);
        shownAt = menu->pos();
        QTest::keyClick(menu, GetParam().key);
    });

    QtTrayMenuHost host(kTrayMenuTemplate);
    const MenuTemplate* menu = host.LoadMenuA(IDR_TRAY_MENU);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(host.TrackPopupMenu(menu->items, 0, {40, 30}), GetParam().command);

    EXPECT_EQ(texts, QStringList({"显示窗口(&S)", "访问主页(&H)", "检查更新(&U)", "退出程序(&X)"}));
    EXPECT_TRUE(firstIsDefault);
    EXPECT_EQ(shownAt, QPoint(40, 30));
}

// Each letter is the one after the ampersand in an item's text, Qt's mark for a mnemonic. Escape
// picks nothing, and 0 stands for that.
INSTANTIATE_TEST_SUITE_P(Tray, MenuKeyTest,
                         ::testing::Values(MenuKey{"Show", Qt::Key_S, ID_TRAY_SHOW},
                                           MenuKey{"HomePage", Qt::Key_H, ID_TRAY_HOMEPAGE},
                                           MenuKey{"Update", Qt::Key_U, ID_TRAY_UPDATE},
                                           MenuKey{"Exit", Qt::Key_X, ID_TRAY_EXIT},
                                           MenuKey{"Dismissed", Qt::Key_Escape, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace wardlyn

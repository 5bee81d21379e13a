// The dialog layer: templates in dialog units, the Windows rules for Enter,
// Esc and close requests, timers that keep firing under a message box, and
// the modal loop.

#include "platform/dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/session_end.h"
#include "res/resource.h"
#include "res/templates.h"

#include <signal.h>

namespace wardlyn {
namespace {

using ::testing::ElementsAre;

// The update dialog's template with every handler recorded.
class RecordingDialog : public CDialog {
public:
    RecordingDialog() : CDialog(kUpdateDialogTemplate) {}
    std::vector<std::string> calls;
    int ticks = 0;

protected:
    BOOL OnInitDialog() override {
        calls.push_back("init");
        return TRUE;
    }
    void OnOK() override { calls.push_back("ok"); }
    void OnCancel() override { calls.push_back("cancel"); }
    void OnTimer(unsigned id) override {
        ++ticks;
        calls.push_back("timer " + std::to_string(id));
    }
    void OnSysCommand(unsigned id) override { calls.push_back("syscommand " + std::to_string(id)); }
};

TEST(DialogTest, BuildsTheTemplateInDialogUnits) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.CreateModeless());
    auto* status = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_UPDATE_STATUS));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), "正在检查应用程序更新, 请稍候...");
    EXPECT_EQ(status->objectName().toStdString(), "IDC_UPDATE_STATUS");
    EXPECT_FALSE(dialog.GetDlgItem(IDOK)->isVisibleTo(&dialog));
    // x = 26 units, width 136 units: MulDiv by the font's base unit over 4.
    EXPECT_EQ(status->x(), dialog.DialogUnitsToPixelsX(26));
    EXPECT_EQ(status->width(), dialog.DialogUnitsToPixelsX(162) - dialog.DialogUnitsToPixelsX(26));
    EXPECT_EQ(dialog.width(), dialog.DialogUnitsToPixelsX(189));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(dialog.GetDlgItem(12345), nullptr);
}

TEST(DialogTest, KeysAndCloseRequestsBecomeCommands) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.CreateModeless());
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    dialog.SendMessage(WM_CLOSE, 0, 0);
    dialog.SendMessage(WM_COMMAND, IDOK, 0);
    // Clicking a hidden default button is still IDOK.
    static_cast<QPushButton*>(dialog.GetDlgItem(IDOK))->click();
    EXPECT_THAT(dialog.calls, ElementsAre("init", "ok", "cancel", "cancel", "cancel", "ok", "ok"));
    EXPECT_FALSE(dialog.Ended());
}

TEST(DialogTest, MinimisingIsASystemCommand) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.CreateModeless());
    dialog.show();
    dialog.setWindowState(Qt::WindowMinimized);
    EXPECT_THAT(dialog.calls, ElementsAre("init", "syscommand 61472"));
    EXPECT_FALSE(dialog.windowState().testFlag(Qt::WindowMinimized));
}

TEST(DialogTest, TimersKeepFiringWhileAMessageBoxIsOpen) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.CreateModeless());
    dialog.SetTimer(7, 10);
    int ticksWhileOpen = -1;
    QTimer::singleShot(300, [&] {
        ticksWhileOpen = dialog.ticks;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) box->buttons().front()->click();
        }
    });
    EXPECT_EQ(dialog.MessageBox("text", "caption", MB_OK), IDOK);
    EXPECT_GT(ticksWhileOpen, 0);
    dialog.KillTimer(7);
    const int ticks = dialog.ticks;
    QTest::qWait(50);
    EXPECT_EQ(dialog.ticks, ticks);
}

TEST(DialogTest, DoModalReturnsWhatEndDialogWasGiven) {
    RecordingDialog dialog;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(dialog.isVisible());  // the loop shows the dialog
        dialog.EndDialog(42);
    });
    EXPECT_EQ(dialog.DoModal(), 42);
    EXPECT_FALSE(dialog.isVisible());
}

// An ending from inside boxes within boxes (SIGTERM while a question is
// open): each box answers IDCANCEL, so nothing it asked is done, and the
// dialog's own loop returns. A box stays on top as its owner does.
TEST(DialogTest, AnEndingClosesTheOpenBoxesAndTheModalLoopReturns) {
    RecordingDialog dialog;
    std::vector<int> answers;
    std::vector<bool> onTop;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                        onTop.push_back(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
                }
                dialog.EndDialog(7);
                dialog.EndMessageBoxes();
            });
            answers.push_back(dialog.MessageBox("inner", "caption", MB_OK));
        });
        answers.push_back(dialog.MessageBox("outer", "caption", MB_OKCANCEL));
    });
    EXPECT_EQ(dialog.DoModal(), 7);
    EXPECT_THAT(answers, ElementsAre(IDCANCEL, IDCANCEL));
    EXPECT_THAT(onTop, ElementsAre(true, true));
}

// On a screen the pointer reaches the widget at its position: for every
// template, the widget at a shown control's centre is that control, and a
// group box, which only frames others, never is.
TEST(DialogTest, EveryShownControlIsTheWidgetAtItsCentre) {
    for (const DialogTemplate* dialogTemplate : {&kMainDialogTemplate, &kUpdateDialogTemplate}) {
        CDialog dialog(*dialogTemplate);
        ASSERT_TRUE(dialog.CreateModeless());
        for (const ControlTemplate& control : dialogTemplate->controls) {
            const QWidget* widget = dialog.GetDlgItem(control.id);
            if (!widget->isVisibleTo(&dialog)) continue;
            const QWidget* hit = dialog.childAt(widget->geometry().center());
            if (qobject_cast<const QGroupBox*>(widget) != nullptr) {
                EXPECT_NE(hit, widget) << control.name;
            } else {
                EXPECT_TRUE(hit == widget || (hit != nullptr && widget->isAncestorOf(hit)))
                    << dialogTemplate->id << " " << control.name;
            }
        }
    }
}

// Each way a session ends reaches the program once, from the event loop;
// without the watcher a SIGTERM would end the process on the spot.
TEST(SessionEndTest, SignalsAndTheQuitRequestBecomeOneCallEach) {
    std::vector<int> ends;
    {
        const SessionEnd watcher([&ends](int signal) { ends.push_back(signal); });
        ASSERT_EQ(watcher.Error(), "");
        QEvent quit(QEvent::Quit);
        EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            ASSERT_EQ(::raise(signal), 0);
            const std::size_t expected = ends.size() + 1;
            // Not in the handler: the event loop delivers it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return ends.size() == expected; }, 2000)) << signal;
        }
    }
    EXPECT_THAT(ends, ElementsAre(0, SIGTERM, SIGHUP, SIGINT));
    struct sigaction action {};
    ::sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);  // put back when the watcher goes
}

}  // namespace
}  // namespace wardlyn

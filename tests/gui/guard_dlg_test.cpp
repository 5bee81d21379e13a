// The main dialog under the offscreen platform, on a fake neighbour table,
// driven by clicks, keys, window messages and timer ticks.

#include "app/guard_dlg.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "app/state_icon.h"
#include "platform/windows_vocabulary.h"
#include "res/mainframe_icon.h"
#include "res/templates.h"
#include "res/version_block.h"
#include "tests/fakes/fake_ip_helper.h"
#include "tests/fakes/fake_network_events.h"
#include "tests/fixtures/version_files.h"
#include "tests/gui/gui_fakes.h"
#include "ui/elided_label.h"

namespace wardlyn {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kGatewayMac;

constexpr MacAddress kHostMac{0x02, 0x00, 0x5E, 0x00, 0x02, 0x14};

// An executable whose version block says "1, 1, 0, 245".
wardlyn::testing::Bytes VersionedExecutable() {
    auto block = WriteVersionBlock(FixedInfoRoot(
        VS_FIXEDFILEINFO{},
        {StringFileInfo({StringTable(u"080403a8", {TextEntry(u"FileVersion", u"1, 1, 0, 245")})}),
         VarFileInfo({0x03A80804})}));
    return wardlyn::testing::ElfWithSection(*block).bytes;
}

class GuardDlgTest : public ::testing::Test {
protected:
    GuardDlgTest() {
        net.SetUpPcWithGateway();
        net.table.push_back(FakeIpHelper::Row(2, "192.0.2.20", kHostMac, 3));
        net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, 3));
        services.messageBoxes = &boxes;
        services.debug = [this](const char* text) { debug.emplace_back(text); };
        services.modulePath = executable.path();
        services.hardenProcess = [] { return Result<void>(); };
        // Every tick is the test's own (Tick()).
        services.refreshPeriod = std::chrono::hours(1);
    }

    CGuardDlg& Start() {
        dialog = std::make_unique<CGuardDlg>(services);
        EXPECT_TRUE(dialog->CreateModeless());
        tester = std::make_unique<QAbstractItemModelTester>(
            const_cast<ArpTableModel*>(&dialog->Model()),
            QAbstractItemModelTester::FailureReportingMode::Fatal);
        return *dialog;
    }

    QPushButton* Button(int id) { return static_cast<QPushButton*>(dialog->GetDlgItem(id)); }
    QTreeView* List() { return static_cast<QTreeView*>(dialog->GetDlgItem(IDC_ARP_LIST)); }
    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }
    // The window's own guard ticks by its own timer; a test ticks it at once,
    // then the window's list timer.
    void Tick() {
        if (LocalGuardService* local = dialog->LocalGuard(); local && local->Present()) {
            local->Loop().TickNow();
        }
        dialog->SendMessage(WM_TIMER, ID_TIMER_REFRESH, 0);
    }

    std::vector<std::string> Column(int column) {
        std::vector<std::string> values;
        const auto& model = dialog->Model();
        for (int row = 0; row < model.rowCount(); ++row) {
            values.push_back(model.index(row, column).data().toString().toStdString());
        }
        return values;
    }

    FakeIpHelper net;
    testing::RecordingTrayShell shell;
    testing::ScriptedMenuHost menuHost;
    testing::RecordingOpener opener;
    testing::ScriptedBoxes boxes;
    std::vector<std::string> debug;
    wardlyn::testing::TempFile executable{VersionedExecutable()};
    GuardDlgServices services{
        .ipHelper = net, .trayShell = shell, .trayMenuHost = menuHost, .linkOpener = opener};
    std::unique_ptr<CGuardDlg> dialog;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(GuardDlgTest, StartFindsListsAndBindsTheGateway) {
    Start();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(debug.front(), "Init Wardlyn!\n");
    EXPECT_THAT(debug, Contains("Protect your computer!\n"));
    // The learned entry is held while everyone is asked, then pinned.
    EXPECT_THAT(net.calls,
                ElementsAre("set 2 192.0.2.1 4", "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));

    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_TRUE(Button(IDC_UNPROTECT)->isEnabled());
    EXPECT_THAT(Column(0), ElementsAre(" 默认网关 "));
    EXPECT_THAT(Column(2), ElementsAre("02:00:5e:00:02:01"));
    EXPECT_THAT(Column(3), ElementsAre(" 静态保护 "));

    EXPECT_EQ(dialog->windowTitle().toStdString(), "Wardlyn Version 1.1.0.245");
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const auto& model = dialog->Model();
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
              "主机类型");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
              "绑定方式");
    EXPECT_EQ(List()->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(GuardDlgTest, CaptionFallsBackWhenTheVersionCannotBeRead) {
    services.modulePath = "/nonexistent/wardlyn";
    Start();
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Wardlyn Version 0.0.0.0");
}

TEST_F(GuardDlgTest, NoAnswerAtStartLeavesProtectEnabled) {
    net.arpAnswers.clear();
    Start();
    EXPECT_THAT(debug, Contains("保护网关失败, 无法获取正确的MAC地址!\n"));
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UNPROTECT)->isEnabled());
    // Nothing is flushed before an answer exists.
    EXPECT_NE(net.Find(2, "192.0.2.20"), nullptr);
}

TEST_F(GuardDlgTest, UnprotectAndProtectAgainFlipTheButtons) {
    Start();
    Click(IDC_UNPROTECT);
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UNPROTECT)->isEnabled());
    EXPECT_THAT(Column(3), ElementsAre(" 动态学习 "));
    EXPECT_THAT(Column(2), ElementsAre("02:00:5e:00:02:01"));

    Click(IDC_PROTECT);
    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_THAT(Column(3), ElementsAre(" 静态保护 "));
}

// 取消保护 that the kernel refuses is told, and the window goes on showing
// the pin that still stands.
TEST_F(GuardDlgTest, ARefusedUnprotectIsToldAndThePinStands) {
    Start();
    net.setFailuresLeft = 2;
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    Click(IDC_UNPROTECT);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_THAT(boxes.shown[0].text, ::testing::StartsWith("取消保护失败, 网关仍受保护:\n"));
    EXPECT_THAT(boxes.shown[0].text, HasSubstr("RTM_NEWNEIGH"));
    EXPECT_EQ(boxes.shown[0].caption, "取消保护");
    EXPECT_EQ(boxes.shown[0].type, MB_OK | MB_ICONWARNING);
    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_TRUE(Button(IDC_UNPROTECT)->isEnabled());
    EXPECT_THAT(Column(3), ElementsAre(" 静态保护 "));
}

// 取消保护 before anything was pinned is told, and holds: the gateway that
// answers later is not pinned until the person asks again.
TEST_F(GuardDlgTest, UnprotectBeforeAnyPinIsToldAndHolds) {
    auto* events = new wardlyn::testing::FakeNetworkEvents;
    services.openEvents = [events]() -> Result<std::unique_ptr<INetworkEvents>> {
        return std::unique_ptr<INetworkEvents>(events);
    };
    net.arpAnswers.clear();
    Start();
    ASSERT_TRUE(boxes.shown.empty());
    dialog->SendMessage(WM_COMMAND, IDC_UNPROTECT, 0);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "网关还没有被保护. 在你再次点击保护网关之前, 不会再保护它.");
    EXPECT_EQ(boxes.shown[0].caption, "取消保护");
    EXPECT_EQ(boxes.shown[0].type, MB_OK | MB_ICONINFORMATION);

    // A change of the network would have the gateway asked for at once.
    net.Answer("192.0.2.1", kGatewayMac);
    net.calls.clear();
    NetworkEvent route;
    route.kind = NetworkEvent::Kind::Route;
    events->Push({route});
    ASSERT_TRUE(QTest::qWaitFor([&] { return events->delivered == 1; }, 2000));
    Tick();
    EXPECT_THAT(net.calls, ::testing::Not(Contains("arp 192.0.2.1")));
    ASSERT_NE(net.Find(2, "192.0.2.1"), nullptr);
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UNPROTECT)->isEnabled());
}

// --- the protection kept through the network's changes ----------------------

NetworkEvent PinnedEntryGone() {
    NetworkEvent event;
    event.kind = NetworkEvent::Kind::NeighbourGone;
    event.ifIndex = 2;
    event.address = inet_addr("192.0.2.1");
    return event;
}

TEST_F(GuardDlgTest, AKernelEventPutsTheLostPinBackAtOnce) {
    auto* events = new wardlyn::testing::FakeNetworkEvents;
    services.openEvents = [events]() -> Result<std::unique_ptr<INetworkEvents>> {
        return std::unique_ptr<INetworkEvents>(events);
    };
    Start();
    net.table.clear();  // ip neigh flush nud all
    net.calls.clear();
    events->Push({PinnedEntryGone()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !net.calls.empty(); }, 2000));
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4"));
    EXPECT_THAT(Column(3), ElementsAre(" 静态保护 "));
    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_TRUE(Button(IDC_UNPROTECT)->isEnabled());
}

// The window keeps the protection on like --headless, also while the list
// is not refreshed, until the user lifts it.
TEST_F(GuardDlgTest, TicksKeepThePinUntilTheUserLiftsIt) {
    Start();
    Click(IDC_REFRESH);  // 自动刷新 off
    net.table.clear();
    net.calls.clear();
    Tick();
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4"));
    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());

    Click(IDC_UNPROTECT);
    net.table.clear();
    net.calls.clear();
    Tick();
    EXPECT_TRUE(net.calls.empty());
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
}

TEST_F(GuardDlgTest, ContestedStartPinsNothingAndSaysSo) {
    net.Answer("192.0.2.1", wardlyn::testing::kAttackerMac, {kGatewayMac});
    std::vector<std::string> notices;
    services.notice = [&notices](const std::string& text) { notices.push_back(text); };
    Start();
    EXPECT_THAT(debug, ::testing::Not(Contains("Protect your computer!\n")));
    // Told in the window's language, with every MAC that claims the gateway.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("网关身份冲突"));
    EXPECT_THAT(notices[0], ::testing::Not(HasSubstr("ARP欺骗")));
    EXPECT_THAT(notices[0], HasSubstr("02:ba:d0:ba:d0:66"));
    EXPECT_THAT(notices[0], HasSubstr("02:00:5e:00:02:01"));
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UNPROTECT)->isEnabled());
    EXPECT_THAT(Column(3), Contains(" 动态学习 "));

    // An open contest is not asked about on every tick; 保护网关 asks at
    // once, and the gateway, now answering alone, is pinned.
    net.Answer("192.0.2.1", kGatewayMac);
    net.calls.clear();
    Tick();
    EXPECT_THAT(net.calls, ::testing::Not(Contains("arp 192.0.2.1")));
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
    Click(IDC_PROTECT);
    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_TRUE(Button(IDC_UNPROTECT)->isEnabled());
    EXPECT_THAT(Column(3), Contains(" 静态保护 "));
}

TEST_F(GuardDlgTest, ClearAsksFirst) {
    Start();
    boxes.answers = {IDCANCEL};
    Click(IDC_CLEAR);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "清空ARP列表");
    EXPECT_EQ(boxes.shown[0].type, MB_OKCANCEL | MB_ICONINFORMATION);
    EXPECT_EQ(dialog->Model().rowCount(), 1);
    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());

    boxes.answers = {IDOK};
    Click(IDC_CLEAR);
    EXPECT_EQ(dialog->Model().rowCount(), 0);
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UNPROTECT)->isEnabled());
    EXPECT_EQ(debug.back(), "Clear your ARP table!\n");
}

TEST_F(GuardDlgTest, ExitAsksThenUnbindsAndEnds) {
    Start();
    boxes.answers = {IDCANCEL};
    Click(IDC_EXIT);
    EXPECT_FALSE(dialog->Ended());
    EXPECT_EQ(boxes.shown.back().text, "你将失去对网关的保护, 你确定要退出程序吗?");
    EXPECT_EQ(boxes.shown.back().caption, "关闭程序");

    boxes.answers = {IDOK};
    Click(IDC_EXIT);
    EXPECT_TRUE(dialog->Ended());
    EXPECT_EQ(dialog->Result(), IDOK);
    EXPECT_THAT(debug, Contains("Exit Wardlyn!\n"));
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
}

TEST_F(GuardDlgTest, EnterIsIgnored) {
    Start();
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QTest::keyClick(dialog.get(), Qt::Key_Enter);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->Ended());
    EXPECT_TRUE(shell.calls.empty());
}

// Esc, the close box (a close request) and minimising all hide the window to
// the tray; the icon comes first time by NIM_ADD with the caption as its tip.
TEST_F(GuardDlgTest, EveryWayOfClosingHidesToTheTray) {
    const std::vector<std::pair<const char*, std::function<void(CGuardDlg&)>>> ways = {
        {"Esc", [](CGuardDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](CGuardDlg& d) { d.close(); }},
        {"WM_CLOSE", [](CGuardDlg& d) { d.SendMessage(WM_CLOSE, 0, 0); }},
        {"minimise", [](CGuardDlg& d) { d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0); }},
    };
    Start();
    for (const auto& [name, hide] : ways) {
        hide(*dialog);
        EXPECT_FALSE(dialog->isVisible()) << name;
        EXPECT_FALSE(dialog->Ended()) << name;
        ASSERT_FALSE(shell.calls.empty()) << name;
        EXPECT_EQ(shell.calls.back().message, NIM_ADD) << name;
        // The caption, and under it the state.
        EXPECT_STREQ(shell.calls.back().data.szTip, "Wardlyn Version 1.1.0.245\n网关已保护")
            << name;
        EXPECT_EQ(shell.calls.back().data.uID, unsigned(IDR_TRAY_MENU)) << name;

        // A double-click on the icon brings the window back and takes the icon out.
        dialog->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY_MENU, WM_LBUTTONDBLCLK);
        EXPECT_TRUE(dialog->isVisible()) << name;
        EXPECT_EQ(shell.calls.back().message, NIM_DELETE) << name;
    }
    EXPECT_EQ(shell.calls.size(), 2 * ways.size());
}

// The state in words: the line under the frame, and the tray's icon and
// tooltip, change when the gateway is lifted and when it is contested.
TEST_F(GuardDlgTest, TheStateLineAndTheTrayFollowTheState) {
    Start();
    const auto line = [this] {
        return qobject_cast<QLabel*>(dialog->GetDlgItem(IDC_STATE))->text().toStdString();
    };
    EXPECT_THAT(line(), HasSubstr("网关已保护: 192.0.2.1"));
    dialog->SendMessage(WM_CLOSE, 0, 0);
    ASSERT_EQ(shell.calls.back().message, NIM_ADD);
    const HICON protectedIcon = shell.calls.back().data.hIcon;

    struct Step {
        const char* name;
        std::function<void()> act;
        const char* line;
        const char* tip;
    };
    const Step steps[] = {
        {"lifted", [this] { dialog->SendMessage(WM_COMMAND, IDC_UNPROTECT, 0); }, "保护已取消",
         "Wardlyn Version 1.1.0.245\n网关未受保护"},
        {"contested",
         [this] {
             net.Answer("192.0.2.1", kGatewayMac, {wardlyn::testing::kAttackerMac});
             dialog->SendMessage(WM_COMMAND, IDC_PROTECT, 0);
         },
         "网关身份冲突", "Wardlyn Version 1.1.0.245\n网关身份冲突, 请选择"},
    };
    std::vector<HICON> icons{protectedIcon};
    for (const Step& step : steps) {
        step.act();
        EXPECT_THAT(line(), HasSubstr(step.line)) << step.name;
        ASSERT_EQ(shell.calls.back().message, NIM_MODIFY) << step.name;
        EXPECT_STREQ(shell.calls.back().data.szTip, step.tip) << step.name;
        EXPECT_THAT(icons, ::testing::Not(Contains(shell.calls.back().data.hIcon))) << step.name;
        icons.push_back(shell.calls.back().data.hIcon);
    }
}

// Each state has its own picture at the sizes a tray asks for.
TEST(StateIconTest, EveryStateLooksDifferentAtEverySize) {
    const QIcon base = LoadMainFrameIcon();
    const StateKind kinds[] = {StateKind::Protected, StateKind::NotProtected,
                               StateKind::UnderAttack, StateKind::Conflict};
    for (const int size : {32, 48, 64}) {
        std::vector<QImage> images;
        for (const StateKind kind : kinds) {
            images.push_back(StateIcon(base, kind)
                                 .pixmap(size, size)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32));
            EXPECT_EQ(images.back().size(), QSize(size, size)) << size;
        }
        for (std::size_t a = 0; a < images.size(); ++a) {
            for (std::size_t b = a + 1; b < images.size(); ++b) {
                EXPECT_NE(images[a], images[b]) << size << ": kinds " << a << " and " << b;
            }
        }
    }
}

// The window's own keeper in a contest: the choice names both MACs, and a
// click gives the chosen one to the keeper, which pins it or says why not.
TEST_F(GuardDlgTest, AContestOffersTheChoiceAndTheKeeperTakesIt) {
    net.Answer("192.0.2.1", wardlyn::testing::kAttackerMac, {kGatewayMac});
    Start();
    const CTrustDlg* choice = dialog->TrustDialog();
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->isVisible());
    const auto* second = qobject_cast<QPushButton*>(choice->GetDlgItem(IDC_TRUST_FIRST + 1));
    ASSERT_NE(second, nullptr);
    EXPECT_THAT(second->text().toStdString(), ::testing::StartsWith("信任 02:"));
    const std::string mac = choice->Choice().macs.at(1);
    // Beside the window: its own buttons stay free for the pointer.
    EXPECT_FALSE(choice->frameGeometry().intersects(dialog->frameGeometry()))
        << "the question covers the window";
    EXPECT_EQ(second->text().toStdString(), "信任 " + mac);
    EXPECT_THAT(choice->Choice().macs, Contains("02:00:5e:00:02:01"));
    QTest::mouseClick(const_cast<QPushButton*>(second), Qt::LeftButton);
    EXPECT_THAT(debug, Contains("Wardlyn: the user trusts " + mac + " for 192.0.2.1\n"));
    if (dialog->LocalGuard()->Loop().Keeper().State() == ProtectionState::Bound) {
        EXPECT_EQ(MacWithColons(dialog->Guard().PinnedMac()), mac);
        EXPECT_FALSE(choice->isVisible());
    } else {
        // A keeper that cannot take a person's word says so, in the window's words.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_THAT(boxes.shown[0].text, HasSubstr("没有信任这个MAC地址"));
    }
}

// A desktop without a notification area: hiding would lose the window, so it
// is minimised instead; once a tray is there the same keys hide it to the tray.
TEST_F(GuardDlgTest, WithoutATrayHidingMinimisesUntilATrayAppears) {
    const std::vector<std::pair<const char*, std::function<void(CGuardDlg&)>>> ways = {
        {"Esc", [](CGuardDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](CGuardDlg& d) { d.close(); }},
        {"minimise", [](CGuardDlg& d) { d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0); }},
    };
    Start();
    for (const auto& [name, hide] : ways) {
        shell.accept = false;
        hide(*dialog);
        EXPECT_TRUE(dialog->isVisible()) << name;
        EXPECT_TRUE(dialog->isMinimized()) << name;
        EXPECT_FALSE(dialog->TrayIcon().IsCreated()) << name;

        dialog->showNormal();
        shell.accept = true;
        hide(*dialog);
        EXPECT_FALSE(dialog->isVisible()) << name;
        EXPECT_TRUE(dialog->TrayIcon().IsCreated()) << name;
        dialog->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY_MENU, WM_LBUTTONDBLCLK);
        ASSERT_TRUE(dialog->isVisible()) << name;

        // The tray host went away while the window was shown.
        shell.accept = false;
        hide(*dialog);
        EXPECT_TRUE(dialog->isMinimized()) << name;
        EXPECT_FALSE(dialog->TrayIcon().IsCreated()) << name;
        dialog->showNormal();
    }
}

// Logout and termination signals end the program the way 退出程序 does, but
// without the confirmation box.
TEST_F(GuardDlgTest, EndOfSessionUnbindsWithoutAsking) {
    Start();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);  // hidden in the tray, still guarding
    dialog->OnEndSession();
    EXPECT_TRUE(dialog->Ended());
    EXPECT_EQ(dialog->Result(), IDOK);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_THAT(debug, Contains("Exit Wardlyn!\n"));
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
}

TEST_F(GuardDlgTest, TrayMenuShowsHomePageAndExits) {
    Start();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);

    menuHost.choice = ID_TRAY_HOMEPAGE;
    dialog->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY_MENU, WM_RBUTTONUP);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_THAT(opener.opened[0], HasSubstr("/DIverozor/Wardlyn.asp"));
    EXPECT_FALSE(dialog->isVisible());

    menuHost.choice = ID_TRAY_SHOW;
    dialog->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY_MENU, WM_RBUTTONUP);
    EXPECT_TRUE(dialog->isVisible());

    menuHost.choice = ID_TRAY_EXIT;
    boxes.answers = {IDOK};
    dialog->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY_MENU, WM_RBUTTONUP);
    EXPECT_TRUE(dialog->Ended());
}

TEST_F(GuardDlgTest, ToggleStopsAndResumesTheTimedRebuild) {
    Start();
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.30", kHostMac, 3));

    Click(IDC_REFRESH);
    EXPECT_EQ(Button(IDC_REFRESH)->text().toStdString(), "自动刷新(&A)");
    Tick();
    EXPECT_EQ(dialog->Model().rowCount(), 1);

    Click(IDC_REFRESH);
    EXPECT_EQ(Button(IDC_REFRESH)->text().toStdString(), "停止刷新(&S)");
    EXPECT_EQ(dialog->Model().rowCount(), 1);  // no rebuild of its own
    Tick();
    EXPECT_EQ(dialog->Model().rowCount(), 2);
}

TEST_F(GuardDlgTest, ARebuildOfAChangedTableLosesTheSelection) {
    Start();
    List()->selectionModel()->select(dialog->Model().index(0, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(List()->selectionModel()->hasSelection());
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.30", kHostMac, 4));
    Tick();
    EXPECT_FALSE(List()->selectionModel()->hasSelection());
}

TEST_F(GuardDlgTest, PrivilegeNoticeIsToldOnceAfterStart) {
    services.privilegeNotice = "missing CAP_NET_ADMIN";
    Start();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "missing CAP_NET_ADMIN");
}

TEST_F(GuardDlgTest, FailedHardeningClosesTheWindowToTheTray) {
    services.hardenProcess = []() -> Result<void> {
        return Fail(ErrorKind::PermissionDenied, "prctl: denied");
    };
    Start();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->Ended());
}

// Widening by 100 pixels: the list and the lower frame grow by 100, the link
// moves by half of it, the buttons and the left frame stay; 60 taller: the
// link and the lower frame move down 60, the list and left frame grow 60.
TEST_F(GuardDlgTest, ControlsFollowTheWindow) {
    Start();
    const auto geometryOf = [this](int id) { return dialog->GetDlgItem(id)->geometry(); };
    const QRect list = geometryOf(IDC_ARP_LIST), link = geometryOf(IDC_COPYRIGHT),
                frame = geometryOf(IDC_FRAME), buttons = geometryOf(IDC_STATIC),
                protect = geometryOf(IDC_PROTECT);
    const QSize start = dialog->size();
    const int width = start.width();

    dialog->resize(start + QSize(100, 60));
    EXPECT_EQ(geometryOf(IDC_ARP_LIST), list.adjusted(0, 0, 100, 60));
    EXPECT_EQ(geometryOf(IDC_FRAME), frame.adjusted(0, 60, 100, 60));
    EXPECT_EQ(geometryOf(IDC_STATIC), buttons.adjusted(0, 0, 0, 60));
    EXPECT_EQ(geometryOf(IDC_PROTECT), protect);
    const int linkShift = (width + 100) * 50 / 100 - width * 50 / 100;
    EXPECT_EQ(geometryOf(IDC_COPYRIGHT), link.translated(linkShift, 60));

    dialog->resize(start);
    EXPECT_EQ(geometryOf(IDC_ARP_LIST), list);
    EXPECT_EQ(geometryOf(IDC_COPYRIGHT), link);
    EXPECT_EQ(dialog->minimumSize(), start);
    // Group boxes are marked to clip their siblings.
    EXPECT_TRUE(dialog->GetStyle(dialog->GetDlgItem(IDC_FRAME)) & WS_CLIPSIBLINGS);
}

// On a screen the pointer reaches whatever widget lies at its position, so
// the widget at each control's centre must be that control (or a part of it,
// as the list's viewport is). A group box frames controls and never takes a
// click: the two boxes come before and after the buttons in the template.
TEST_F(GuardDlgTest, EveryControlIsTheWidgetAtItsCentre) {
    Start();
    for (const ControlTemplate& control : kMainDialogTemplate.controls) {
        const QWidget* widget = dialog->GetDlgItem(control.id);
        ASSERT_NE(widget, nullptr) << control.name;
        if (!widget->isVisibleTo(dialog.get())) continue;
        const QWidget* hit = dialog->childAt(widget->geometry().center());
        if (qobject_cast<const QGroupBox*>(widget) != nullptr) {
            EXPECT_NE(hit, widget) << control.name;
            continue;
        }
        ASSERT_NE(hit, nullptr) << control.name;
        EXPECT_TRUE(hit == widget || widget->isAncestorOf(hit))
            << control.name << " is covered by " << hit->objectName().toStdString();
    }
}

// Clicks and moves sent to the window, not to the widget objects: Qt routes
// them to the widget under the pointer, as it does for a real mouse.
TEST_F(GuardDlgTest, PointerOnTheWindowReachesTheButtonsAndTheLink) {
    Start();
    QWindow* window = dialog->windowHandle();
    ASSERT_NE(window, nullptr);
    const auto centreOf = [this](int id) {
        const QWidget* widget = dialog->GetDlgItem(id);
        return widget->mapTo(dialog.get(), widget->rect().center());
    };
    const auto gatewayType = [this] { return net.Find(2, "192.0.2.1")->dwType; };

    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(IDC_UNPROTECT));
    EXPECT_EQ(gatewayType(), MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_TRUE(Button(IDC_PROTECT)->isEnabled());
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(IDC_PROTECT));
    EXPECT_EQ(gatewayType(), MIB_IPNET_TYPE_STATIC);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(IDC_REFRESH));
    EXPECT_EQ(Button(IDC_REFRESH)->text().toStdString(), "自动刷新(&A)");

    QTest::mouseMove(window, centreOf(IDC_COPYRIGHT));
    EXPECT_EQ(dialog->GetDlgItem(IDC_COPYRIGHT)->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(IDC_COPYRIGHT));
    EXPECT_THAT(opener.opened, ElementsAre(ContactTarget()));
}

// A refresh that finds the same table keeps the selection and the keyboard's
// place; a changed table is shown afresh.
TEST_F(GuardDlgTest, TheSelectionSurvivesARefreshOfTheSameTable) {
    // Static rows: the start's flush takes only the dynamic ones.
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.21", kHostMac, 4));
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.22", kHostMac, 4));
    Start();
    const std::size_t shown = Column(1).size();
    ASSERT_GE(shown, 2u);
    List()->selectionModel()->setCurrentIndex(
        List()->model()->index(1, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(List()->selectionModel()->isRowSelected(1, {}));
    for (int tick = 0; tick < 3; ++tick) Tick();
    EXPECT_TRUE(List()->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(List()->currentIndex().row(), 1);

    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.30", kHostMac, 4));
    Tick();
    EXPECT_EQ(Column(1).size(), shown + 1);
}

// What a screen reader says: each button's label without its mnemonic, the
// list's name, and the link, which the keyboard reaches and presses.
TEST_F(GuardDlgTest, ScreenReadersAndKeyboardsReachEveryControl) {
    Start();
    dialog->show();
    const auto name = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string();
    };
    const std::pair<int, const char*> buttons[] = {
        {IDC_PROTECT, "保护网关"}, {IDC_UNPROTECT, "取消保护"},    {IDC_CLEAR, "清空列表"},
        {IDC_REFRESH, "停止刷新"}, {IDC_CHECK_UPDATE, "检查更新"}, {IDC_EXIT, "退出程序"},
    };
    for (const auto& [id, said] : buttons) EXPECT_EQ(name(Button(id)), said) << said;
    Click(IDC_REFRESH);
    EXPECT_EQ(name(Button(IDC_REFRESH)), "自动刷新");
    EXPECT_EQ(name(List()), "ARP列表");

    QWidget* link = dialog->GetDlgItem(IDC_COPYRIGHT);
    EXPECT_THAT(name(link), HasSubstr("Copyright"));
    EXPECT_EQ(link->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_THAT(opener.opened, ElementsAre(ContactTarget()));
}

TEST(WithoutMnemonicTest, SaysTheLabelAlone) {
    const std::pair<const char*, const char*> cases[] = {
        {"保护网关(&P)", "保护网关"},    {"&Open", "Open"},
        {"Save && Quit", "Save & Quit"}, {"确定", "确定"},
        {"trailing &", "trailing &"},
    };
    for (const auto& [text, said] : cases) EXPECT_EQ(WithoutMnemonic(text), said) << text;
}

// Return presses the focused button, as in any dialog; with the focus on
// the list it closes nothing and presses nothing.
TEST_F(GuardDlgTest, ReturnPressesTheFocusedButton) {
    Start();
    dialog->show();
    const auto gatewayType = [this] { return net.Find(2, "192.0.2.1")->dwType; };
    ASSERT_EQ(gatewayType(), MIB_IPNET_TYPE_STATIC);
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Return);
    EXPECT_EQ(gatewayType(), MIB_IPNET_TYPE_STATIC);
    EXPECT_TRUE(dialog->isVisible());
    Button(IDC_UNPROTECT)->setFocus();
    QTest::keyClick(Button(IDC_UNPROTECT), Qt::Key_Return);
    EXPECT_EQ(gatewayType(), MIB_IPNET_TYPE_DYNAMIC);
    Button(IDC_PROTECT)->setFocus();
    QTest::keyClick(Button(IDC_PROTECT), Qt::Key_Enter);
    EXPECT_EQ(gatewayType(), MIB_IPNET_TYPE_STATIC);
}

// The system's service on the bus, answering every action at once with the
// refusal it was given (empty: done).
class FakeGuardService final : public IGuardService {
public:
    bool Present() const override { return present; }
    const bus::GuardStatus& Status() const override { return status; }
    bool StatusKnown() const override { return present && known; }
    void Ask(GuardAction action, Done done) override {
        asked.push_back(action);
        done(Answer());
    }
    void Trust(const std::string& address, const std::string& mac, Done done) override {
        trusted.push_back(address + "=" + mac);
        done(Answer());
    }
    void SetOnChange(std::function<void()> changed) override { onChange = std::move(changed); }
    bus::GuardAnswer Answer() const {
        if (answer) return *answer;
        if (refusal.empty()) return {};
        return {bus::GuardRefusal::NotAuthorised, refusal};
    }
    void Publish(bus::GuardStatus next) {
        status = std::move(next);
        if (onChange) onChange();
    }

    bool present = true;
    bool known = true;  // false: the blank before the service's state is read
    bus::GuardStatus status;
    std::string refusal;
    std::optional<bus::GuardAnswer> answer;  // any other answer, when set
    std::vector<GuardAction> asked;
    std::vector<std::string> trusted;  // "ADDRESS=MAC", as asked
    std::function<void()> onChange;
};

bus::GuardStatus ServiceState(const char* state, const char* mac) {
    bus::GuardStatus status;
    status.state = state;
    status.gateway = "192.0.2.1";
    status.gatewayMac = mac;
    return status;
}

class BesideTheServiceTest : public GuardDlgTest {
protected:
    BesideTheServiceTest() {
        service.status = ServiceState("bound", "02:00:5e:00:02:01");
        services.guardService = &service;
        // A normal user's window: it could not pin by itself.
        services.mayProtect = false;
        services.privilegeNotice = "no privileges";
    }

    std::vector<bool> Enabled() {
        return {Button(IDC_PROTECT)->isEnabled(), Button(IDC_UNPROTECT)->isEnabled(),
                Button(IDC_CLEAR)->isEnabled()};
    }

    FakeGuardService service;
};

// The buttons follow the service's state and ask the service; the window
// writes nothing itself and needs no privileges for it.
TEST_F(BesideTheServiceTest, TheButtonsFollowTheServiceAndAskIt) {
    Start();
    EXPECT_TRUE(boxes.shown.empty()) << "the privilege notice is not for a window with a service";
    EXPECT_THAT(dialog->windowTitle().toStdString(), HasSubstr("网关由 wardlyn 服务保护"));
    EXPECT_THAT(Enabled(), ElementsAre(false, true, true));
    Tick();

    Click(IDC_UNPROTECT);
    service.Publish(ServiceState("lifted", ""));
    EXPECT_THAT(Enabled(), ElementsAre(true, false, true));
    Click(IDC_PROTECT);
    service.Publish(ServiceState("contested", "02:00:5e:00:02:01"));
    EXPECT_THAT(Enabled(), ElementsAre(true, true, true));
    boxes.answers = {IDOK};
    Click(IDC_CLEAR);
    EXPECT_THAT(service.asked,
                ElementsAre(GuardAction::Lift, GuardAction::Protect, GuardAction::Clear));
    EXPECT_THAT(net.calls, ::testing::Not(::testing::Contains(::testing::StartsWith("set"))));
    EXPECT_THAT(net.calls, ::testing::Not(::testing::Contains(::testing::StartsWith("flush"))));
}

// polkit's no (or a failed action) is told in a box, and changes nothing.
TEST_F(BesideTheServiceTest, ARefusalIsTold) {
    service.refusal = "not authorised";
    Start();
    Click(IDC_UNPROTECT);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_THAT(boxes.shown[0].text, HasSubstr("polkit 没有允许这个操作"));
    EXPECT_THAT(boxes.shown[0].text, ::testing::Not(HasSubstr("not authorised")));
    EXPECT_THAT(Enabled(), ElementsAre(false, true, true));
}

bus::GuardStatus ConflictState() {
    bus::GuardStatus status = ServiceState("conflict", "02:00:5e:00:02:01");
    status.contenders = {"02:00:5e:00:02:01", "02:ba:d0:ba:d0:66"};
    status.claimants = {
        {"02:00:5e:00:02:01", "Intel Corporate", {"pinned", "corroborated"}},
        {"02:ba:d0:ba:d0:66", "Foo Networks", {"announced"}},
    };
    return status;
}

// While the service says the gateway is in conflict, the window asks the
// person: one button per claimant with its maker; a click asks the service
// to trust that MAC, its refusal is told, and the question goes with the
// conflict.
TEST_F(BesideTheServiceTest, AConflictAsksThePersonAndTheServiceTrusts) {
    Start();
    EXPECT_EQ(dialog->TrustDialog(), nullptr);
    service.Publish(ConflictState());
    const CTrustDlg* choice = dialog->TrustDialog();
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->isVisible());
    const auto button = [&](int place) {
        return const_cast<QPushButton*>(
            qobject_cast<const QPushButton*>(choice->GetDlgItem(IDC_TRUST_FIRST + place)));
    };
    EXPECT_EQ(button(0)->text().toStdString(), "信任 02:00:5e:00:02:01 (Intel Corporate)");
    EXPECT_EQ(button(1)->text().toStdString(), "信任 02:ba:d0:ba:d0:66 (Foo Networks)");
    EXPECT_TRUE(button(0)->isVisible());
    EXPECT_TRUE(button(1)->isVisible());
    EXPECT_FALSE(button(2)->isVisible());
    // No room kept for buttons it does not show.
    EXPECT_LT(button(1)->geometry().bottom(), choice->height());
    EXPECT_LE(choice->height(), button(2)->geometry().top());
    const auto* note = qobject_cast<const QLabel*>(choice->GetDlgItem(IDC_TRUST_NOTE));
    EXPECT_THAT(note->text().toStdString(), HasSubstr("两个MAC地址都声称是网关 192.0.2.1"));
    const auto* state = qobject_cast<QLabel*>(dialog->GetDlgItem(IDC_STATE));
    EXPECT_THAT(state->text().toStdString(), ::testing::StartsWith("网关身份冲突: 192.0.2.1"));
    EXPECT_EQ(state->toolTip(), state->text()) << "a cut line is shown whole on the pointer";

    service.refusal = "Not authorized";
    QTest::mouseClick(button(1), Qt::LeftButton);
    EXPECT_THAT(service.trusted, ElementsAre("192.0.2.1=02:ba:d0:ba:d0:66"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_THAT(boxes.shown[0].text, HasSubstr("polkit 没有允许这个操作"));
    EXPECT_TRUE(choice->isVisible()) << "a refusal settles nothing";

    service.refusal.clear();
    QTest::mouseClick(button(0), Qt::LeftButton);
    EXPECT_THAT(service.trusted,
                ElementsAre("192.0.2.1=02:ba:d0:ba:d0:66", "192.0.2.1=02:00:5e:00:02:01"));
    EXPECT_EQ(boxes.shown.size(), 1u);
    service.Publish(ServiceState("bound", "02:00:5e:00:02:01"));
    EXPECT_FALSE(choice->isVisible());
    EXPECT_TRUE(choice->Choice().buttons.empty());
    EXPECT_THAT(net.calls, ::testing::Not(::testing::Contains(::testing::StartsWith("set"))));
}

// A hidden window asks nobody; shown from the tray, it asks again.
TEST_F(BesideTheServiceTest, TheQuestionWaitsForTheWindow) {
    Start();
    dialog->SendMessage(WM_CLOSE, 0, 0);
    ASSERT_FALSE(dialog->isVisible());
    service.Publish(ConflictState());
    ASSERT_NE(dialog->TrustDialog(), nullptr);
    EXPECT_FALSE(dialog->TrustDialog()->isVisible());
    dialog->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY_MENU, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->TrustDialog()->isVisible());
}

// 退出程序 leaves the service protecting, and its question says so.
TEST_F(BesideTheServiceTest, ExitSaysTheServiceStillProtects) {
    Start();
    net.calls.clear();
    boxes.answers = {IDOK};
    Click(IDC_EXIT);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, "网关仍由 wardlyn 服务保护. 你确定要退出程序吗?");
    EXPECT_TRUE(service.asked.empty());
    EXPECT_THAT(net.calls, ::testing::Not(::testing::Contains(::testing::StartsWith("set"))));
}

// The service goes: a window with the privileges protects by itself, one
// without them offers nothing it cannot do; the service comes back: the
// window hands over again.
TEST_F(BesideTheServiceTest, TheServiceGoingAndComing) {
    for (const bool mayProtect : {true, false}) {
        services.mayProtect = mayProtect;
        service.present = true;
        service.asked.clear();
        Start();
        net.calls.clear();
        service.present = false;
        service.Publish({});
        const bool pinned = net.Find(2, "192.0.2.1")->dwType == MIB_IPNET_TYPE_STATIC;
        EXPECT_EQ(pinned, mayProtect) << mayProtect;
        EXPECT_EQ(Button(IDC_CLEAR)->isEnabled(), mayProtect) << mayProtect;
        EXPECT_EQ(Button(IDC_PROTECT)->isEnabled(), false) << mayProtect;
        Click(IDC_PROTECT);
        EXPECT_TRUE(service.asked.empty()) << mayProtect;

        service.present = true;
        service.Publish(ServiceState("bound", "02:00:5e:00:02:01"));
        EXPECT_THAT(dialog->windowTitle().toStdString(), HasSubstr("服务")) << mayProtect;
        EXPECT_THAT(Enabled(), ElementsAre(false, true, true)) << mayProtect;
        net.table.back().dwType = MIB_IPNET_TYPE_DYNAMIC;
    }
}

// Without the service and without privileges the three actions are
// unavailable from the start, and the notice says why and how to get
// protection; nothing is tried that must fail.
TEST_F(GuardDlgTest, WithoutServiceOrPrivilegesTheActionsAreUnavailable) {
    services.mayProtect = false;
    services.privilegeNotice = "Wardlyn 缺少修改ARP表所需的权限";
    net.calls.clear();
    Start();
    QApplication::processEvents();
    EXPECT_FALSE(Button(IDC_PROTECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_UNPROTECT)->isEnabled());
    EXPECT_FALSE(Button(IDC_CLEAR)->isEnabled());
    // Nor later: the refresh asks nobody, which a window without the
    // capabilities could only fail at.
    for (int tick = 0; tick < 3; ++tick) Tick();
    for (const char* call : {"set", "begin", "arp", "probe"}) {
        EXPECT_THAT(net.calls, ::testing::Not(::testing::Contains(::testing::StartsWith(call))));
    }
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_THAT(boxes.shown[0].text, HasSubstr("缺少"));
}

// The hand-off: a private copy of the program started on the installed path,
// the refresh stopped and the pin left for the program the update starts
// again, then this process ends.
class HandOffTest : public GuardDlgTest {
protected:
    HandOffTest() {
        services.tempFolder = std::string(folder.folder()) + "/";
        services.startProcess = [this](const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::string& workingFolder) {
            started.push_back({program, arguments, workingFolder});
            return startSucceeds;
        };
        services.exitProcess = [this](int status) { exitStatus = status; };
    }

    struct Launch {
        std::string program;
        std::vector<std::string> arguments;
        std::string folder;
    };
    wardlyn::testing::TempFile folder;
    std::vector<Launch> started;
    bool startSucceeds = true;
    std::optional<int> exitStatus;
};

TEST_F(HandOffTest, FromTheButtonAndFromTheTrayMenu) {
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"button", [this] { Click(IDC_CHECK_UPDATE); }},
        {"tray menu", [this] { dialog->SendMessage(WM_COMMAND, ID_TRAY_UPDATE, 0); }},
    };
    for (const auto& [name, command] : ways) {
        started.clear();
        exitStatus.reset();
        Start();
        ASSERT_TRUE(dialog->HasTimer(ID_TIMER_REFRESH));
        command();

        const std::string copy = folder.folder() + "/Update.arp";
        ASSERT_EQ(started.size(), 1u) << name;
        // Started through the folder's descriptor, told the folder by name.
        EXPECT_THAT(started[0].program, EndsWith("/Update.arp")) << name;
        EXPECT_THAT(started[0].arguments, ElementsAre(copy, executable.path(), folder.folder()))
            << name;
        EXPECT_FALSE(started[0].folder.empty()) << name;
        EXPECT_EQ(exitStatus, 0) << name;
        EXPECT_FALSE(dialog->HasTimer(ID_TIMER_REFRESH)) << name;
        EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC) << name;
        EXPECT_TRUE(dialog->HandedOver()) << name;

        struct stat info {};
        ASSERT_EQ(::stat(copy.c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << name;  // nobody else may change it
        EXPECT_EQ(static_cast<std::size_t>(info.st_size), VersionedExecutable().size()) << name;
    }
}

// A hand-off that fails, at the start of the copy or at the copy itself:
// the window stays protected, refreshes again and says why.
TEST_F(HandOffTest, AFailedHandOffKeepsTheWindowProtectedAndSaysSo) {
    struct Case {
        const char* name;
        bool startSucceeds;
        std::string modulePath;
        std::size_t starts;
    };
    const Case cases[] = {
        {"start fails", false, "", 1},
        {"copy fails", true, "/nonexistent/wardlyn", 0},  // no stale copy is started
    };
    for (const Case& c : cases) {
        startSucceeds = c.startSucceeds;
        if (!c.modulePath.empty()) services.modulePath = c.modulePath;
        started.clear();
        boxes.shown.clear();
        Start();
        Click(IDC_CHECK_UPDATE);
        EXPECT_EQ(started.size(), c.starts) << c.name;
        EXPECT_FALSE(exitStatus) << c.name;
        EXPECT_FALSE(dialog->HandedOver()) << c.name;
        EXPECT_TRUE(dialog->isVisible()) << c.name;
        EXPECT_TRUE(dialog->HasTimer(ID_TIMER_REFRESH)) << c.name;
        EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC) << c.name;
        EXPECT_TRUE(Button(IDC_UNPROTECT)->isEnabled()) << c.name;
        ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
        EXPECT_THAT(boxes.shown[0].text, HasSubstr("无法启动更新程序")) << c.name;
    }
}

// A packaged build: both ways to 检查更新 say that updates come from the
// system's packages, and nothing else happens.
TEST_F(HandOffTest, PackagedBuildLeavesUpdatesToThePackages) {
    services.selfUpdate = false;
    Start();
    Click(IDC_CHECK_UPDATE);
    dialog->SendMessage(WM_COMMAND, ID_TRAY_UPDATE, 0);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(exitStatus);
    EXPECT_TRUE(dialog->HasTimer(ID_TIMER_REFRESH));
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& shown : boxes.shown) {
        EXPECT_EQ(shown.text, "应用程序由系统软件包管理, 请通过系统软件包更新!");
    }
}

// No private folder: said at once, and nothing has changed yet.
TEST_F(HandOffTest, NoPrivateFolderKeepsTheGatewayProtected) {
    for (const std::string& unusable :
         {std::string("/nonexistent/wardlyn/"), std::string("relative/")}) {
        services.tempFolder = unusable;
        boxes.shown.clear();
        Start();
        Click(IDC_CHECK_UPDATE);
        EXPECT_TRUE(started.empty()) << unusable;
        EXPECT_FALSE(exitStatus) << unusable;
        EXPECT_TRUE(dialog->HasTimer(ID_TIMER_REFRESH)) << unusable;
        EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC) << unusable;
        ASSERT_EQ(boxes.shown.size(), 1u) << unusable;
        EXPECT_THAT(boxes.shown[0].text, HasSubstr("无法获得私有临时文件夹")) << unusable;
    }
}

// Another user's folder of the old fixed name in /tmp blocks nothing: the
// copy gets a fresh folder of its own.
TEST_F(HandOffTest, AFolderSquattedInTmpBlocksNothing) {
    const std::string squatted = "/tmp/wardlyn-" + std::to_string(::geteuid());
    const bool made = ::mkdir(squatted.c_str(), 0777) == 0;
    if (made) ::chmod(squatted.c_str(), 0777);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime != nullptr ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    services.tempFolder.clear();

    Start();
    Click(IDC_CHECK_UPDATE);

    if (!savedRuntime.empty()) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (made) ::rmdir(squatted.c_str());
    ASSERT_EQ(started.size(), 1u);
    const std::string privateFolder = started[0].arguments.at(2);
    EXPECT_NE(privateFolder, squatted);
    struct stat info {};
    ASSERT_EQ(::lstat(privateFolder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(exitStatus, 0);
    std::filesystem::remove_all(privateFolder);
}

TEST_F(GuardDlgTest, LargeTableRebuildsThroughOneModelReset) {
    net.AddAddress(3, "198.18.0.1");
    for (std::uint32_t i = 0; i < 10000; ++i) {
        MIB_IPNETROW row = FakeIpHelper::Row(3, "198.18.0.0", kHostMac, 4);
        row.dwAddr = htonl(0xC6120000u + i + 2);
        net.table.push_back(row);
    }
    net.arpAnswers.clear();
    Start();
    EXPECT_EQ(dialog->Model().rowCount(), 10002);
}

// --- the service's refusals in the window's words ------------------------------

// Each answer of the service to 取消保护 as the window tells it: the
// refusal's own words and what to do, never the service's developer
// English; the person's own Cancel of the password dialog shows no box;
// nothing changes the buttons.
TEST_F(BesideTheServiceTest, EachRefusalIsToldInTheWindowsWordsAndCancelIsNot) {
    struct Row {
        const char* name;
        bus::GuardAnswer answer;
        const char* told;  // nullptr: no box
    };
    const Row rows[] = {
        {"done", {}, nullptr},
        {"cancelled",
         {bus::GuardRefusal::Dismissed, "not authorised: the password dialog was dismissed"},
         nullptr},
        {"no agent",
         {bus::GuardRefusal::AuthenticationNeeded, "not authorised: authentication is needed"},
         "认证代理"},
        {"password refused", {bus::GuardRefusal::NotAuthorised, "not authorised"}, "密码不对"},
        {"no polkit",
         {bus::GuardRefusal::PolkitMissing, "polkit is not on the system bus"},
         "polkitd"},
        {"too many", {bus::GuardRefusal::LimitsExceeded, "too many calls"}, "请求太多"},
        {"service gone",
         {bus::GuardRefusal::ServiceGone, "Remote peer disconnected"},
         "服务没有回答"},
        // 取消保护's own box, as without the service.
        {"kernel refused",
         {bus::GuardRefusal::WriteFailed, "RTM_DELNEIGH: Operation not permitted"},
         "取消保护失败, 网关仍受保护:\nRTM_DELNEIGH: Operation not permitted"},
        {"no gateway", {bus::GuardRefusal::NoGateway, "no gateway"}, "没有找到默认网关"},
    };
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.shown.clear();
        service.answer = row.answer;
        Click(IDC_UNPROTECT);
        if (row.told == nullptr) {
            EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
            continue;
        }
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_THAT(boxes.shown[0].text, HasSubstr(row.told));
        if (row.answer.refusal != bus::GuardRefusal::WriteFailed) {
            EXPECT_THAT(boxes.shown[0].text, HasSubstr("没有"));
            EXPECT_THAT(boxes.shown[0].text, ::testing::Not(HasSubstr(row.answer.detail)));
        }
        EXPECT_THAT(Enabled(), ElementsAre(false, true, true));
    }
}

// The window's words and pictures: an attack is what happens now, not the
// service's running total; the line names the forger and fits the window.

constexpr const char* kForger = "02:ba:d0:ba:d0:66";

bus::GuardStatus AfterAnAttack(std::uint64_t forged) {
    bus::GuardStatus status = ServiceState("bound", "02:00:5e:00:02:01");
    status.forgedAnswers = forged;
    status.attackerMacs = {kForger};
    return status;
}

struct LateStart {
    const char* name;
    bool blankFirst;  // the service's state is read after the window started
    bool hidden;      // the window starts hidden to the tray
};

class AttackRecencyInTheWindowTest : public BesideTheServiceTest,
                                     public ::testing::WithParamInterface<LateStart> {};

// Started beside a service that blocked 190 forged answers long ago: the
// window says protected and tells nobody; the next forged answer is an
// attack, told with the forger's MAC.
TEST_P(AttackRecencyInTheWindowTest, OnlyARiseIsAnAttack) {
    std::vector<std::string> notices;
    services.notice = [&](const std::string& text) { notices.push_back(text); };
    service.status = GetParam().blankFirst ? bus::GuardStatus{} : AfterAnAttack(190);
    service.known = !GetParam().blankFirst;
    Start();
    if (GetParam().hidden) dialog->SendMessage(WM_CLOSE, 0, 0);
    service.known = true;
    service.Publish(AfterAnAttack(190));
    const auto* state = qobject_cast<QLabel*>(dialog->GetDlgItem(IDC_STATE));
    EXPECT_THAT(state->text().toStdString(), ::testing::StartsWith("网关已保护: 192.0.2.1"));
    EXPECT_THAT(notices, ::testing::IsEmpty());
    EXPECT_EQ(state->palette().color(QPalette::WindowText),
              StateTextColour(StateKind::Protected, dialog->palette()));

    service.Publish(AfterAnAttack(191));
    EXPECT_THAT(state->text().toStdString(),
                ::testing::StartsWith(std::string("正在阻挡ARP欺骗: ") + kForger + " 冒充网关"));
    EXPECT_EQ(state->toolTip(), state->text());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], ::testing::StartsWith(std::string("正在阻挡ARP欺骗: ") + kForger));
    EXPECT_EQ(state->palette().color(QPalette::WindowText),
              StateTextColour(StateKind::UnderAttack, dialog->palette()));
    if (GetParam().hidden) {
        ASSERT_FALSE(shell.calls.empty());
        EXPECT_THAT(shell.calls.back().data.szTip, HasSubstr(kForger));
    }
    // The service started again counts from 0: no attack in that.
    service.Publish(AfterAnAttack(0));
    service.Publish(AfterAnAttack(0));
    EXPECT_EQ(notices.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Window, AttackRecencyInTheWindowTest,
                         ::testing::Values(LateStart{"Shown", false, false},
                                           LateStart{"ShownStateReadLater", true, false},
                                           LateStart{"HiddenStateReadLater", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

struct LineCase {
    const char* name;
    bus::GuardStatus status;
    std::uint64_t rise;  // forged answers after the start; 0: none
};

// At the starting width, narrower and wider, each state's line fits or ends
// in "…", and the pointer shows it whole.
TEST_F(BesideTheServiceTest, TheStateLineFitsOrEndsInAnEllipsisAtEveryWidth) {
    bus::GuardStatus longGateway = AfterAnAttack(190);
    longGateway.gateway = "192.168.100.254";
    bus::GuardStatus conflict = ServiceState("conflict", "02:00:5e:00:02:01");
    conflict.gateway = "192.168.100.254";
    conflict.claimants = {{"02:00:5e:00:02:01", "Intel Corporate", {"pinned", "corroborated"}},
                          {kForger, "", {"announced", "answered-with-others"}}};
    const LineCase cases[] = {
        {"protected", ServiceState("bound", "02:00:5e:00:02:01"), 0},
        {"under attack", AfterAnAttack(190), 1},
        {"under attack, long gateway", longGateway, 1},
        {"conflict", conflict, 0},
    };
    for (const LineCase& c : cases) {
        service.status = c.status;
        dialog.reset();
        Start();
        if (c.rise > 0) {
            bus::GuardStatus next = c.status;
            next.forgedAnswers += c.rise;
            service.Publish(next);
        }
        auto* label = qobject_cast<CElidedLabel*>(dialog->GetDlgItem(IDC_STATE));
        ASSERT_NE(label, nullptr) << "the state line is an eliding label";
        const QString whole = label->text();
        EXPECT_EQ(label->toolTip(), whole) << c.name;
        const QSize start = dialog->size();
        for (const int width : {start.width(), start.width() - 120, start.width() + 400}) {
            dialog->resize(width, start.height());
            const QString shown = label->ShownText();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width())
                << c.name << " at " << width;
            if (shown != whole) {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << c.name << " at " << width;
                EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << c.name << " at " << width;
            }
        }
    }
}

}  // namespace
}  // namespace wardlyn

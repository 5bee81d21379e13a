// The real program as a person uses it: under an X server with a window
// manager and a notification area, guarding the lab PC's gateway, driven only
// by the pointer and the keyboard at screen positions. What a click did is
// read from the kernel's neighbour table, from the window system (mapped,
// minimised, in the tray) or from a stand-in browser that notes what it was
// asked to open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/guard_bus_names.h"
#include "res/resource.h"
#include "res/templates.h"
#include "tests/desktop/control_positions.h"
#include "tests/desktop/icon_pixmap.h"
#include "tests/desktop/status_notifier_host.h"
#include "tests/desktop/weston_session.h"
#include "tests/desktop/x_session.h"
#include "tests/fixtures/test_files.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"
#include "tests/tools/private_bus.h"

namespace wardlyn::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lab::Host;
using ::testing::HasSubstr;
using ::testing::Not;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;

constexpr const char* kWindowName = "^Wardlyn Version";

class DesktopTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        if (const std::string reason = SkipUnlessXToolsPresent(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        char folder[] = "/tmp/wardlyn-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_root = folder;
        for (const char* sub : {"bin", "runtime"}) fs::create_directory(m_root / sub);
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
        // The stand-in browser and mail program: it notes what it was asked to open.
        std::ofstream(m_root / "bin" / "xdg-open")
            << "#!/bin/sh\necho \"$@\" >> '" << (m_root / "opened").string() << "'\n";
        fs::permissions(m_root / "bin" / "xdg-open",
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

        m_x.emplace(m_root.string());
        const std::string started = m_x->Start();
        ASSERT_EQ(started, "");
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        m_centres = MainWindowControlCentres();
    }

    void TearDown() override {
        m_wardlyn = {};
        m_lab.reset();
        m_x.reset();
        if (!m_root.empty()) fs::remove_all(m_root);
    }

    // The program in the PC's namespace with this display; waits until its
    // window is up and the gateway pinned.
    void StartWardlyn(bool withTray = true, bool waitForPin = true) {
        if (withTray) {
            ASSERT_EQ(m_x->StartTray(), "");
        }
        m_wardlyn = m_lab->Spawn(Host::Pc, WardlynCommand(), Log().string());
        ASSERT_TRUE(m_wardlyn.Started());
        if (waitForPin) {
            ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 20s)) << ReadFile(Log());
        }
        ASSERT_TRUE(WaitFor(
            [this] {
                return !(m_window = m_x->FindWindow(kWindowName)).empty() &&
                       m_x->MapState(m_window) == "IsViewable";
            },
            20s))
            << ReadFile(Log());
    }

    // The program as the user starts it, with this display.
    std::vector<std::string> WardlynCommand() const {
        // No system bus of the machine's: a test that wants a service gives
        // its own bus in m_environment.
        std::vector<std::string> words = m_asUser;
        words.push_back("env");
        if (m_session.empty()) {
            words.push_back("DISPLAY=" + m_x->Display());
        } else {
            words.insert(words.end(), m_session.begin(), m_session.end());
        }
        words.insert(
            words.end(),
            {"PATH=" + (m_root / "bin").string() + ":/usr/bin:/bin",
             "XDG_RUNTIME_DIR=" + (m_root / "runtime").string(), "LANG=C.UTF-8",
             "WARDLYN_UPDATE_URL=http://127.0.0.1:9/DIverozor/Wardlyn.exe",
             "ASAN_OPTIONS=detect_leaks=0", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"});
        words.insert(words.end(), m_environment.begin(), m_environment.end());
        words.push_back(m_executable);
        return words;
    }

    // From now on the program runs as a normal user with no capability: it
    // reaches its own folders and a copy of the program in the test's
    // folder (the build's may be private).
    void RunAsNormalUser() {
        fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        for (const char* own : {"home", "user-runtime"}) {
            fs::create_directory(m_root / own);
            ASSERT_EQ(::chown((m_root / own).c_str(), kUser, kUser), 0);
            fs::permissions(m_root / own, fs::perms::owner_all);
        }
        m_executable = (m_root / "wardlyn").string();
        fs::copy_file(WARDLYN_EXECUTABLE, m_executable);
        fs::permissions(m_executable,
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        m_user = kUser;
        // The stand-in browser notes what it opens for this user too.
        std::ofstream(m_root / "opened").close();
        fs::permissions(m_root / "opened", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::others_read | fs::perms::others_write);
        m_asUser = {"setpriv", "--reuid=" + std::to_string(kUser),
                    "--regid=" + std::to_string(kUser), "--clear-groups"};
        m_environment = {"HOME=" + (m_root / "home").string(),
                         "XDG_RUNTIME_DIR=" + (m_root / "user-runtime").string()};
    }

    fs::path Log() const { return m_root / "wardlyn.log"; }

    bool GatewayPinned() const {
        const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && entry->state == "PERMANENT";
    }

    // Where a control of the main window is on the screen now.
    ScreenPoint ControlAt(int id) const {
        const std::optional<ScreenPoint> at = ControlOnScreen(*m_x, m_window, m_centres, id);
        EXPECT_TRUE(at.has_value());
        return at.value_or(ScreenPoint{});
    }

    void ClickControl(int id) const { m_x->Click(ControlAt(id)); }

    // Keys go where the keyboard focus is: into the main window, or into a box it opened.
    void PressInWindow(const std::string& keys) const {
        m_x->Focus(m_window);
        std::this_thread::sleep_for(200ms);
        m_x->Key(keys);
    }

    // A window mapped on the root that was not there before, at least
    // minHeight tall: a menu a click opened, or the window manager's icon.
    std::optional<WindowGeometry> NewTopWindow(const std::vector<TopWindow>& before,
                                               int minHeight = 0) const {
        std::optional<WindowGeometry> found;
        for (const TopWindow& window : m_x->TopWindows()) {
            const bool isNew = std::ranges::none_of(
                before, [&](const TopWindow& old) { return old.id == window.id; });
            if (isNew && window.geometry.height >= minHeight) found = window.geometry;
        }
        return found;
    }

    // Answers the confirmation box that the last action opened with 确定.
    void ConfirmBox() const {
        std::string box;
        ASSERT_TRUE(WaitFor(
            [&] {
                return !(box = m_x->FindWindow("^(关闭程序|清空ARP列表)$")).empty() &&
                       m_x->MapState(box) == "IsViewable";
            },
            10s))
            << ReadFile(Log());
        m_x->Focus(box);
        std::this_thread::sleep_for(200ms);
        m_x->Key("Return");
    }

    // A window shown again after it was minimised comes in a new native window.
    bool WindowShown() {
        const std::string window = m_x->FindWindow(kWindowName);
        if (!window.empty()) m_window = window;
        return m_x->MapState(m_window) == "IsViewable";
    }
    // twm's close box is at the left of the title bar, its minimise box at the right.
    void ClickTitleButton(bool left) const {
        std::optional<WindowGeometry> frame, client;
        const auto framed = [&] {
            frame = m_x->FrameOf(m_window);
            client = m_x->GeometryOf(m_window);
            return frame && client && client->y > frame->y;
        };
        ASSERT_TRUE(WaitFor(framed, 5s));
        const int title = client->y - frame->y;  // the title bar's height
        const int x = left ? frame->x + title / 2 + 2 : frame->x + frame->width - title / 2 - 2;
        m_x->Click({x, frame->y + title / 2});
    }

    bool WindowHidden() const { return m_x->MapState(m_window) == "IsUnMapped"; }

    // The program's wait status once it ended by itself; nullopt while it runs.
    std::optional<int> WaitForEnd(std::chrono::milliseconds timeout) {
        int status = 0;
        const pid_t pid = m_wardlyn.Pid();
        if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout))
            return std::nullopt;
        m_wardlyn = lab::LabProcess();  // nothing left to stop
        return status;
    }

    std::string Opened() const { return ReadFile(m_root / "opened"); }

    // The list region's picture: changes when the list shows other rows.
    std::string ListPicture() const { return m_x->PictureOf(m_window); }

    static constexpr uid_t kUser = 65534;

    fs::path m_root;
    // How the program is started: by whom (empty: root), with which more
    // variables, which executable.
    uid_t m_user = 0;
    std::vector<std::string> m_asUser;
    std::vector<std::string> m_environment;
    // env's words for another window system than this X display, or empty.
    std::vector<std::string> m_session;
    std::string m_executable = WARDLYN_EXECUTABLE;
    std::optional<XSession> m_x;
    std::map<int, ScreenPoint> m_centres;
    // A second start (of the same words by default), which must show the
    // first window and end by itself, cleanly, within 15 s.
    ::testing::AssertionResult SecondStartEnds(std::vector<std::string> words = {});

    lab::LabProcess m_wardlyn;
    std::string m_window;
};

::testing::AssertionResult EndedCleanly(const std::optional<int>& status, const std::string& log) {
    if (!status) return ::testing::AssertionFailure() << "still running\n" << log;
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wait status " << *status << "\n" << log;
}

::testing::AssertionResult DesktopTest::SecondStartEnds(std::vector<std::string> words) {
    if (words.empty()) words = WardlynCommand();
    const fs::path log = m_root / "second.log";
    lab::LabProcess second = m_lab->Spawn(Host::Pc, words, log.string());
    int status = -1;
    if (!WaitFor([&] { return ::waitpid(second.Pid(), &status, WNOHANG) == second.Pid(); }, 15s)) {
        return ::testing::AssertionFailure() << "the second start did not end\n" << ReadFile(log);
    }
    second = lab::LabProcess();  // reaped already: nothing to end
    return EndedCleanly(status, ReadFile(log));
}

// Every button by a pointer click at its place on the screen, and what the
// click changes in the kernel's table. The group boxes around the buttons
// must not take these clicks.
TEST_F(DesktopTest, EveryButtonAnswersThePointer) {
    StartWardlyn();
    struct Step {
        const char* name;
        int id;
        bool confirm;
        std::function<bool()> done;
    };
    const auto unpinned = [this] { return !GatewayPinned(); };
    const auto pinned = [this] { return GatewayPinned(); };
    const Step steps[] = {
        {"取消保护", IDC_UNPROTECT, false, unpinned},
        {"保护网关", IDC_PROTECT, false, pinned},
        {"清空列表", IDC_CLEAR, true,
         [this] { return !m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp); }},
        {"保护网关 again", IDC_PROTECT, false, pinned},
    };
    for (const Step& step : steps) {
        ClickControl(step.id);
        if (step.confirm) ConfirmBox();
        EXPECT_TRUE(WaitFor(step.done, 10s)) << step.name << "\n" << ReadFile(Log());
    }

    // 停止刷新: a new entry in the kernel's table stays out of the list until
    // 自动刷新 (the same button) resumes the three-second rebuild.
    ClickControl(IDC_REFRESH);
    const std::string before = ListPicture();
    ASSERT_TRUE(
        m_lab
            ->RunIn(Host::Pc, "ip neigh add 192.0.2.77 lladdr 02:00:5e:10:00:77 dev eth0 nud stale")
            .Succeeded());
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(ListPicture(), before) << "the list was rebuilt while stopped";
    ClickControl(IDC_REFRESH);
    EXPECT_TRUE(WaitFor([&] { return ListPicture() != before; }, 8s))
        << "the rebuild did not resume";

    // 退出程序 asks, lifts the binding and ends.
    ClickControl(IDC_EXIT);
    ConfirmBox();
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    EXPECT_FALSE(GatewayPinned());
}

// While the gateway is asked, the window answers: 保护网关 begins a
// resolution (three seconds of asking for a silent gateway, a contest's
// rounds for a gateway with an attacker), and a click on 自动刷新 right
// after it changes that button on the screen at once. Measured from the
// start of the clicks to the change of the button's pixels.
struct AnswerCase {
    const char* name;
    bool silentGateway;  // else a gateway 2 ms late and an attacker at once
};

class AnswerWhileAsking : public DesktopTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerWhileAsking, AClickIsAnsweredAtOnce) {
    std::expected<lab::LabProcess, std::string> gateway;
    std::expected<lab::LabProcess, std::string> attacker;
    if (GetParam().silentGateway) {
        ASSERT_TRUE(lab::SilenceKernelArp(*m_lab, Host::Gateway).Succeeded());
    } else {
        gateway = lab::MakeGatewaySlow(*m_lab, 2ms);
        ASSERT_TRUE(gateway) << gateway.error();
        attacker = lab::StartFastAttacker(*m_lab);
        ASSERT_TRUE(attacker) << attacker.error();
    }
    StartWardlyn(true, false);
    std::this_thread::sleep_for(4s);  // the start's own asking is over

    std::vector<double> answers;
    for (int round = 0; round < 5; ++round) {
        const ScreenPoint protect = ControlAt(IDC_PROTECT);
        const ScreenPoint refresh = ControlAt(IDC_REFRESH);
        // The pointer rests on 自动刷新 first, so that only the click changes it.
        m_x->MoveTo(refresh);
        std::this_thread::sleep_for(300ms);
        const std::string said =
            lab::RunShell("DISPLAY=" + m_x->Display() + " " + std::string(WARDLYN_SCREEN_ANSWER) +
                          " " + std::to_string(refresh.x - 20) + " " +
                          std::to_string(refresh.y - 6) + " 40 12 6000 -- xdotool mousemove " +
                          std::to_string(protect.x) + " " + std::to_string(protect.y) +
                          " click 1 mousemove " + std::to_string(refresh.x) + " " +
                          std::to_string(refresh.y) + " click 1 2>&1")
                .output;
        ASSERT_TRUE(!said.empty() && std::isdigit(static_cast<unsigned char>(said[0])))
            << "the button never changed: " << said << ReadFile(Log());
        answers.push_back(std::stod(said));
        std::this_thread::sleep_for(3500ms);  // this round's asking ends
    }
    std::sort(answers.begin(), answers.end());
    RecordProperty("answer_median_ms", std::to_string(answers[answers.size() / 2]));
    RecordProperty("answer_worst_ms", std::to_string(answers.back()));
    std::printf("%s: the click answered after a median %.1f ms, worst %.1f ms\n", GetParam().name,
                answers[answers.size() / 2], answers.back());
    // A window that waited for the asking would answer seconds later.
    EXPECT_LT(answers.back(), 1000.0) << ReadFile(Log());
}

INSTANTIATE_TEST_SUITE_P(Gateways, AnswerWhileAsking,
                         ::testing::Values(AnswerCase{"SilentGateway", true},
                                           AnswerCase{"Contested", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// 检查更新 by the pointer hands over to the private copy: the program lifts
// the binding and ends. The copy is stopped before it gets anywhere.
TEST_F(DesktopTest, CheckForUpdateAnswersThePointer) {
    StartWardlyn();
    ClickControl(IDC_CHECK_UPDATE);
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    // The pin stays for the program that the update starts again.
    EXPECT_TRUE(GatewayPinned());
    const fs::path copy = m_root / "runtime" / "wardlyn" / "Update.arp";
    EXPECT_TRUE(fs::exists(copy));
    // The copy, found by its executable, ended by its process id.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) == copy) {
            ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
        }
    }
}

TEST_F(DesktopTest, TheLinkOpensTheMakersAddress) {
    StartWardlyn();
    ClickControl(IDC_COPYRIGHT);
    EXPECT_TRUE(WaitFor([this] { return !Opened().empty(); }, 10s)) << ReadFile(Log());
    EXPECT_THAT(Opened(), HasSubstr("mailto:"));
    EXPECT_TRUE(GatewayPinned());
}

// Esc, the window manager's close box and its minimise box all hide the
// window to the notification area; a double-click on the icon brings it back.
TEST_F(DesktopTest, ClosingHidesToTheTrayAndADoubleClickBringsItBack) {
    StartWardlyn();
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Esc", [this] { PressInWindow("Escape"); }},
        {"close box", [this] { ClickTitleButton(/*left=*/true); }},
        {"minimise box", [this] { ClickTitleButton(/*left=*/false); }},
    };
    for (const auto& [name, hide] : ways) {
        hide();
        EXPECT_TRUE(WaitFor([this] { return WindowHidden(); }, 5s)) << name;
        std::optional<WindowGeometry> icon;
        ASSERT_TRUE(WaitFor([&] { return (icon = m_x->TrayIcon()).has_value(); }, 5s)) << name;
        EXPECT_TRUE(GatewayPinned()) << name;

        m_x->Click(icon->Centre(), 1, 2);
        EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << name;
    }
}

// The icon's menu by a right click; its items chosen by their mnemonics.
TEST_F(DesktopTest, TheTrayMenuOpensTheHomePageShowsAndExits) {
    StartWardlyn();
    PressInWindow("Escape");
    std::optional<WindowGeometry> icon;
    ASSERT_TRUE(WaitFor([&] { return (icon = m_x->TrayIcon()).has_value(); }, 5s));
    // The key goes to the menu once it is up: it takes the keyboard then.
    const auto choose = [&](const char* key) {
        const std::vector<TopWindow> before = m_x->TopWindows();
        m_x->Click(icon->Centre(), 3);
        ASSERT_TRUE(WaitFor([&] { return NewTopWindow(before).has_value(); }, 10s))
            << "no menu opened";
        std::this_thread::sleep_for(200ms);
        m_x->Key(key);
    };

    ASSERT_NO_FATAL_FAILURE(choose("h"));
    EXPECT_TRUE(WaitFor([this] { return !Opened().empty(); }, 10s));
    EXPECT_THAT(Opened(), HasSubstr("/DIverozor/Wardlyn.asp"));
    EXPECT_TRUE(WindowHidden());

    ASSERT_NO_FATAL_FAILURE(choose("s"));
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s));
    PressInWindow("Escape");
    ASSERT_TRUE(WaitFor([&] { return (icon = m_x->TrayIcon()).has_value(); }, 5s));

    ASSERT_NO_FATAL_FAILURE(choose("x"));
    ConfirmBox();
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    EXPECT_FALSE(GatewayPinned());
}

// Without a notification area the window is minimised, not lost; once a
// tray host runs, hiding goes to the tray again.
TEST_F(DesktopTest, WithoutATrayHostTheWindowIsMinimised) {
    StartWardlyn(/*withTray=*/false);
    const std::vector<TopWindow> before = m_x->TopWindows();
    PressInWindow("Escape");
    EXPECT_TRUE(WaitFor([this] { return m_x->WmState(m_window) == "Iconic"; }, 5s))
        << m_x->WmState(m_window);
    EXPECT_TRUE(GatewayPinned());

    // The window manager's icon for it, a click on which brings it back.
    const std::optional<WindowGeometry> twmIcon = NewTopWindow(before);
    ASSERT_TRUE(twmIcon.has_value());
    ASSERT_EQ(m_x->StartTray(), "");
    m_x->Click(twmIcon->Centre());
    ASSERT_TRUE(WaitFor([this] { return WindowShown(); }, 5s));
    PressInWindow("Escape");
    EXPECT_TRUE(WaitFor([this] { return WindowHidden() && m_x->TrayIcon().has_value(); }, 5s));
    m_x->Click(m_x->TrayIcon().value_or(WindowGeometry{}).Centre(), 1, 2);
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s));
}

// A second start, with the first window hidden in the tray, shows that
// window and ends: one window, one pin.
TEST_F(DesktopTest, ASecondStartShowsTheRunningWindow) {
    StartWardlyn();
    PressInWindow("Escape");
    ASSERT_TRUE(WaitFor([this] { return WindowHidden(); }, 5s));
    ASSERT_TRUE(SecondStartEnds());
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << ReadFile(Log());
    EXPECT_EQ(
        m_x->X("xdotool search --onlyvisible --name " + lab::ShellQuote(kWindowName) + " | wc -l"),
        "1\n");
    EXPECT_TRUE(GatewayPinned());
}

// The ways a session ends without 退出程序: each lifts the binding first.
TEST_F(DesktopTest, TerminationSignalsUnbindAndExit) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        StartWardlyn(/*withTray=*/signal == SIGTERM);
        ASSERT_EQ(::kill(m_wardlyn.Pid(), signal), 0);
        EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log()))) << strsignal(signal);
        EXPECT_FALSE(GatewayPinned()) << strsignal(signal);
        m_x->StopTray();
    }
}

TEST_F(DesktopTest, ALostXServerStillUnbinds) {
    StartWardlyn();
    m_x->KillServer();
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    EXPECT_FALSE(GatewayPinned()) << ReadFile(Log());
    EXPECT_THAT(ReadFile(Log()), Not(HasSubstr("Sanitizer")));
}

// A normal user's window beside the service: no capability, no root, the
// service on a system bus of the test's own (with the package's bus policy)
// and a polkit stand-in that allows what the test says.
class BesideTheServiceTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"dbus-daemon", "setpriv"}) {
            if (!lab::RunShell(std::string("command -v ") + tool + " >/dev/null").Succeeded()) {
                GTEST_SKIP() << tool << " is not installed (Debian packages dbus, util-linux)";
            }
        }
        ASSERT_NO_FATAL_FAILURE(RunAsNormalUser());
        fs::create_directory(m_root / "bus");
        fs::permissions(m_root / "bus",
                        fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        auto bus = lab::PrivateSystemBus::Start(m_root / "bus");
        ASSERT_TRUE(bus) << bus.error();
        m_bus.emplace(std::move(*bus));
        m_environment.push_back(m_bus->Environment());
    }

    void TearDown() override {
        m_service = {};
        DesktopTest::TearDown();
        m_bus.reset();
    }

    // waitForPin: the gateway answers alone, so the service pins it first.
    void StartService(const std::vector<std::string>& allowedActions, bool waitForPin = true) {
        ASSERT_EQ(m_bus->StartPolkit(allowedActions), "");
        m_service = m_lab->Spawn(Host::Pc,
                                 {"env", m_bus->Environment(), "ASAN_OPTIONS=detect_leaks=0",
                                  WARDLYN_EXECUTABLE, "--headless", "--bus"},
                                 (m_root / "service.log").string());
        if (waitForPin) {
            ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 20s))
                << ReadFile(m_root / "service.log");
        }
        ASSERT_NO_FATAL_FAILURE(StartWardlyn(true, false));
        // The window's process is the user's, with no capability at all.
        const std::string status = ReadFile("/proc/" + std::to_string(m_wardlyn.Pid()) + "/status");
        EXPECT_THAT(status, ::testing::ContainsRegex("\nUid:\t65534\t"));
        EXPECT_THAT(status, HasSubstr("\nCapEff:\t0000000000000000\n"));
        EXPECT_TRUE(WaitFor([this] { return Title().find("服务") != std::string::npos; }, 5s))
            << Title();
    }

    std::string Title() const { return m_x->X("xdotool getwindowname " + m_window); }

    // Clicks a button and waits for the kernel's table to show its effect
    // and the window to take the service's new state.
    void ClickAndWait(int id, bool confirm, const std::function<bool()>& done, const char* name) {
        ClickControl(id);
        if (confirm) ConfirmBox();
        EXPECT_TRUE(WaitFor(done, 10s)) << name << "\n"
                                        << ReadFile(m_root / "service.log") << ReadFile(Log());
        std::this_thread::sleep_for(500ms);
    }

    std::optional<lab::PrivateSystemBus> m_bus;
    lab::LabProcess m_service;
};

// Each button pressed with the pointer acts through the service, its effect
// read from the kernel's table; 退出程序 leaves the service's pin.
TEST_F(BesideTheServiceTest, ANormalUsersButtonsActThroughTheService) {
    ASSERT_NO_FATAL_FAILURE(
        StartService({"example.tarnbrook.wardlyn.protect", "example.tarnbrook.wardlyn.lift",
                      "example.tarnbrook.wardlyn.clear"}));
    const auto unpinned = [this] {
        const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && entry->state != "PERMANENT";
    };
    const auto pinned = [this] { return GatewayPinned(); };
    const auto gone = [this] { return !m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp); };
    ClickAndWait(IDC_UNPROTECT, false, unpinned, "取消保护");
    ClickAndWait(IDC_PROTECT, false, pinned, "保护网关");
    ClickAndWait(IDC_CLEAR, true, gone, "清空列表");
    ClickAndWait(IDC_PROTECT, false, pinned, "保护网关 again");

    ClickControl(IDC_EXIT);
    ConfirmBox();
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(GatewayPinned()) << "退出程序 lifted the service's pin";
}

// What polkit refuses changes nothing, and the window says so in a box.
TEST_F(BesideTheServiceTest, ARefusedActionIsToldAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartService({"example.tarnbrook.wardlyn.protect"}));
    ClickControl(IDC_UNPROTECT);
    // The box, among the program's windows of that name (its tray icon has it too).
    EXPECT_TRUE(WaitFor(
        [&] { return !m_x->X("xdotool search --onlyvisible --name '^Wardlyn$'").empty(); }, 10s))
        << ReadFile(Log());
    EXPECT_TRUE(GatewayPinned());
    EXPECT_THAT(ReadFile(m_root / "service.log"), HasSubstr("Refused Lift from :1."));
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Two MACs answer the gateway's broadcast at once and the service knows
// neither: the window names both and asks the person, who clicks the
// gateway's own MAC; the click reaches the service's Trust, which pins that
// MAC for an administrator (the polkit stand-in allows it), and the question
// goes once the conflict is settled.
TEST_F(BesideTheServiceTest, APersonSettlesAConflictWithAClick) {
    auto gateway = lab::MakeGatewaySlow(*m_lab, 2ms);
    ASSERT_TRUE(gateway) << gateway.error();
    auto attacker = lab::StartFastAttacker(*m_lab);
    ASSERT_TRUE(attacker) << attacker.error();
    ASSERT_NO_FATAL_FAILURE(StartService({"example.tarnbrook.wardlyn.trust"}, false));
    const std::string gatewayMac = Lower(m_lab->MacOf(Host::Gateway));
    const std::string attackerMac = Lower(m_lab->MacOf(Host::Attacker));
    ASSERT_FALSE(gatewayMac.empty());

    // The state line, as the window logs it beside showing it.
    std::string line;
    const auto conflictLine = [&] {
        const std::string log = ReadFile(Log());
        const std::size_t at = log.rfind("Wardlyn: 网关身份冲突: 192.0.2.1");
        if (at == std::string::npos) return false;
        line = Lower(log.substr(at, log.find('\n', at) - at));
        return line.find(gatewayMac) != std::string::npos &&
               line.find(attackerMac) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(conflictLine, 20s)) << ReadFile(Log()) << ReadFile(m_root / "service.log");
    EXPECT_THAT(line, Not(HasSubstr("arp欺骗")));

    std::string question;
    ASSERT_TRUE(WaitFor(
        [&] {
            return !(question = m_x->FindWindow("^网关身份冲突$")).empty() &&
                   m_x->MapState(question) == "IsViewable";
        },
        10s))
        << ReadFile(Log());
    // The buttons come in the order the line names the MACs.
    const int place = line.find(gatewayMac) < line.find(attackerMac) ? 0 : 1;
    const std::optional<ScreenPoint> button = ControlOnScreen(
        *m_x, question, ControlCentres(kTrustDialogTemplate), IDC_TRUST_FIRST + place);
    ASSERT_TRUE(button.has_value());
    std::this_thread::sleep_for(300ms);  // the window manager has placed it
    m_x->Click(*button);

    const std::string asked = "Wardlyn: the user trusts " + gatewayMac + " for 192.0.2.1";
    const auto pinnedToTheGateway = [&] {
        const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && entry->state == "PERMANENT" && Lower(entry->mac) == gatewayMac;
    };
    const auto refused = [&] {
        return ReadFile(Log()).find("Wardlyn: the service refused: ") != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return pinnedToTheGateway() || refused(); }, 15s))
        << ReadFile(Log()) << ReadFile(m_root / "service.log");
    const std::string log = ReadFile(Log());
    EXPECT_THAT(log, HasSubstr(asked));
    EXPECT_THAT(log, Not(HasSubstr("the service refused")));
    EXPECT_TRUE(pinnedToTheGateway()) << log << ReadFile(m_root / "service.log");
    EXPECT_THAT(ReadFile(m_root / "service.log"), HasSubstr("settled: a person trusts"));
    EXPECT_TRUE(WaitFor([&] { return m_x->MapState(question) != "IsViewable"; }, 10s))
        << "the question stayed after the conflict was settled";
}

// The tray of Xfce, KDE Plasma and GNOME's AppIndicator extension: a
// StatusNotifierItem host on the session bus (xfce4-panel's status tray),
// with the window's user as the session's user.
class StatusNotifierTrayTest : public DesktopTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (const std::string reason = SkipUnlessStatusNotifierHostPresent(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        if (GetParam()) {
            ASSERT_NO_FATAL_FAILURE(RunAsNormalUser());
        }
        fs::create_directory(m_root / "session");
        m_host.emplace(*m_lab, *m_x, m_root / "session", m_user);
        ASSERT_EQ(m_host->Start(), "");
        m_environment.push_back(m_host->Environment());
    }

    // Root protects in-process; the normal user, without a service, cannot,
    // and is told so in a box, which is answered.
    void StartInTheSession() {
        ASSERT_NO_FATAL_FAILURE(StartWardlyn(/*withTray=*/false, /*waitForPin=*/!GetParam()));
        if (!GetParam()) return;
        std::string box;
        ASSERT_TRUE(WaitFor(
            [&] {
                return !(box = m_x->X("xdotool search --onlyvisible --name '^Wardlyn$' | head -1"))
                            .empty();
            },
            10s))
            << "no privilege notice\n"
            << ReadFile(Log());
        box.pop_back();
        m_x->Focus(box);
        std::this_thread::sleep_for(200ms);
        m_x->Key("Return");
        ASSERT_TRUE(WaitFor([&] { return m_x->MapState(box) != "IsViewable"; }, 5s));
    }

    void TearDown() override {
        m_wardlyn = {};
        m_host.reset();
        DesktopTest::TearDown();
    }

    // Closes the window to the tray and waits for its item.
    void CloseToTheTray() {
        PressInWindow("Escape");
        EXPECT_TRUE(WaitFor([this] { return WindowHidden(); }, 5s));
        ASSERT_TRUE(WaitFor([this] { return !m_host->Items().empty(); }, 5s)) << ReadFile(Log());
    }

    // The icon's menu as the host shows it, by a right click on the icon;
    // the item at row (of the four) chosen by a click. The host fills the
    // menu from the bus, so the click waits until the menu has its size.
    void ChooseFromTheMenu(int row) {
        std::optional<ScreenPoint> icon;
        ASSERT_TRUE(WaitFor([&] { return (icon = m_host->IconAt()).has_value(); }, 5s));
        const std::vector<TopWindow> before = m_x->TopWindows();
        std::optional<WindowGeometry> menu;
        m_x->Click(*icon, 3);
        ASSERT_TRUE(WaitFor([&] { return (menu = NewTopWindow(before, 4 * 16)).has_value(); }, 5s))
            << "the host showed no menu";
        std::this_thread::sleep_for(300ms);
        m_x->Click({menu->x + menu->width / 2, menu->y + menu->height * (2 * row + 1) / 8});
    }

    std::optional<StatusNotifierHost> m_host;
};

// After a close the item is there with the program's own menu; the host's
// click, and its Activate call, bring the window back; the menu's items work.
TEST_P(StatusNotifierTrayTest, TheHostShowsTheProgramsMenuAndItsClickShowsTheWindow) {
    ASSERT_NO_FATAL_FAILURE(StartInTheSession());
    ASSERT_NO_FATAL_FAILURE(CloseToTheTray());
    EXPECT_THAT(m_host->ItemProperty("Menu"), Not(HasSubstr("NO_DBUSMENU")));
    const std::string layout = m_host->MenuLayout();
    for (const char* label : {"显示窗口(_S)", "访问主页(_H)", "检查更新(_U)", "退出程序(_X)"}) {
        EXPECT_THAT(layout, HasSubstr(label));
    }

    std::optional<ScreenPoint> icon;
    ASSERT_TRUE(WaitFor([&] { return (icon = m_host->IconAt()).has_value(); }, 5s));
    m_x->Click(*icon);
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << "a click on the icon";

    ASSERT_NO_FATAL_FAILURE(CloseToTheTray());
    EXPECT_TRUE(m_host->CallItem("Activate"));
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << "Activate";

    ASSERT_NO_FATAL_FAILURE(CloseToTheTray());
    ASSERT_NO_FATAL_FAILURE(ChooseFromTheMenu(1));
    EXPECT_TRUE(WaitFor([this] { return !Opened().empty(); }, 10s)) << ReadFile(Log());
    EXPECT_THAT(Opened(), HasSubstr("/DIverozor/Wardlyn.asp"));

    ASSERT_NO_FATAL_FAILURE(ChooseFromTheMenu(0));
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << "显示窗口";

    ASSERT_NO_FATAL_FAILURE(CloseToTheTray());
    ASSERT_NO_FATAL_FAILURE(ChooseFromTheMenu(3));
    ConfirmBox();
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    EXPECT_FALSE(GatewayPinned());
}

// The item's tooltip and picture say what the window's state line says:
// protected, lifted, and claimed by two MACs at once.
// What a screen reader learns of the window through AT-SPI, with
// accessibility turned on for the session as a screen reader turns it on:
// the list's name, the six buttons without their "(&P)" mnemonics, and the
// contact link, which it can press.
TEST_P(StatusNotifierTrayTest, AScreenReaderNamesTheControlsAndPressesTheLink) {
    if (!lab::RunShell("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null").Succeeded()) {
        GTEST_SKIP() << "needs AT-SPI for Python (Debian package python3-pyatspi)";
    }
    ASSERT_TRUE(m_host->EnableAccessibility());
    ASSERT_NO_FATAL_FAILURE(StartInTheSession());
    // A copy the session's user can read (the source tree may be private).
    const fs::path reader = m_root / "atspi_tree.py";
    fs::copy_file(WARDLYN_ATSPI_TREE, reader);
    fs::permissions(reader, fs::perms::owner_all | fs::perms::others_read);
    constexpr const char* kLink = "Copyright (C) Tarnbrook. All rights reserved.";
    const std::string tree = m_host->Run("/usr/bin/python3 " + reader.string() +
                                         " Wardlyn --press " + lab::ShellQuote(kLink));
    EXPECT_THAT(tree, HasSubstr("\ntree|ARP列表|"));
    for (const char* button :
         {"保护网关", "取消保护", "清空列表", "停止刷新", "检查更新", "退出程序"}) {
        EXPECT_THAT(tree, HasSubstr(std::string("\npush button|") + button + "|")) << button;
    }
    EXPECT_THAT(tree, Not(HasSubstr("(&")));
    EXPECT_THAT(tree, HasSubstr(std::string("\nlink|") + kLink + "|mailto:"));
    EXPECT_TRUE(WaitFor([this] { return !Opened().empty(); }, 10s)) << tree;
    EXPECT_THAT(Opened(), HasSubstr("mailto:"));
}

// Root's window, which protects by itself (a normal user's window without a
// service protects nothing).
class StatusNotifierStateTest : public StatusNotifierTrayTest {};

TEST_P(StatusNotifierStateTest, TheIconAndTooltipFollowTheState) {
    const auto seen = [this] {
        return std::pair{m_host->ItemProperty("ToolTip"), m_host->ItemProperty("IconPixmap")};
    };
    const auto showAndClick = [this](int id) {
        ASSERT_TRUE(m_host->CallItem("Activate"));
        ASSERT_TRUE(WaitFor([this] { return WindowShown(); }, 5s));
        ClickControl(id);
    };
    // A gateway 2 ms late and an attacker at once, from the start: two MACs
    // claim the gateway, and the window knows neither.
    auto gateway = lab::MakeGatewaySlow(*m_lab, 2ms);
    ASSERT_TRUE(gateway) << gateway.error();
    auto attacker = lab::StartFastAttacker(*m_lab);
    ASSERT_TRUE(attacker) << attacker.error();
    ASSERT_NO_FATAL_FAILURE(StartWardlyn(/*withTray=*/false, /*waitForPin=*/false));
    std::this_thread::sleep_for(1s);
    ASSERT_NO_FATAL_FAILURE(CloseToTheTray());
    const auto contested = seen();
    EXPECT_THAT(contested.first, HasSubstr("网关身份冲突, 请选择")) << ReadFile(Log());

    attacker = std::unexpected("stopped");
    ASSERT_NO_FATAL_FAILURE(showAndClick(IDC_PROTECT));
    ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 10s)) << ReadFile(Log());
    ASSERT_NO_FATAL_FAILURE(CloseToTheTray());
    const auto pinned = seen();
    EXPECT_THAT(pinned.first, HasSubstr("网关已保护"));
    EXPECT_NE(pinned.second, contested.second);

    ASSERT_NO_FATAL_FAILURE(showAndClick(IDC_UNPROTECT));
    ASSERT_TRUE(WaitFor([this] { return !GatewayPinned(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(CloseToTheTray());
    const auto lifted = seen();
    EXPECT_THAT(lifted.first, HasSubstr("网关未受保护"));
    EXPECT_NE(lifted.second, pinned.second);
    EXPECT_NE(lifted.second, contested.second);
}

INSTANTIATE_TEST_SUITE_P(People, StatusNotifierTrayTest, ::testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "NormalUser" : "Root");
});
INSTANTIATE_TEST_SUITE_P(People, StatusNotifierStateTest, ::testing::Values(false),
                         [](const auto&) { return std::string("Root"); });

// Under Wayland, as a Wayland login session has it: the program picks Qt's
// Wayland platform by the session's type, and its buttons answer the pointer
// and its boxes the keyboard through the compositor.
class WaylandTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (const std::string reason = SkipUnlessWaylandPresent(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        m_weston.emplace(*m_x, m_root / "runtime", m_root, Shell());
        ASSERT_EQ(m_weston->Start(), "");
        m_session = m_weston->ClientEnvironment();
    }

    void TearDown() override {
        m_wardlyn = {};
        m_weston.reset();
        DesktopTest::TearDown();
    }

    void Click(int id) const {
        const auto at = ControlOnScreen(*m_x, m_weston->OutputWindow(), m_centres, id);
        ASSERT_TRUE(at.has_value());
        ASSERT_TRUE(m_weston->Click(*at)) << "control " << id << " is not on the output";
    }

    // What the compositor shows in the middle of its output, where a box
    // opens over the window that fills it.
    std::string MiddleOfOutput() const {
        return m_x->PictureOf(m_weston->OutputWindow(), WindowGeometry{330, 310, 240, 80});
    }

    // Click on a button that opens a box, and Return for the box. No X window
    // tells when the box is up: the middle of the output does, and the
    // compositor gives the box the keyboard when it maps it, before it
    // shows it.
    void ClickAndConfirm(int id) const {
        const std::string withoutBox = MiddleOfOutput();
        Click(id);
        ASSERT_TRUE(WaitFor([&] { return MiddleOfOutput() != withoutBox; }, 15s))
            << "no box opened for control " << id;
        std::this_thread::sleep_for(300ms);
        m_x->Focus(m_weston->OutputWindow());
        m_x->Key("Return");
    }

    virtual WestonSession::Shell Shell() const { return WestonSession::Shell::Kiosk; }

    std::optional<WestonSession> m_weston;
};

TEST_F(WaylandTest, TheButtonsAnswerThePointerThroughTheCompositor) {
    const auto outputPicture = [this] { return m_x->PictureOf(m_weston->OutputWindow()); };
    const std::string empty = outputPicture();
    m_wardlyn = m_lab->Spawn(Host::Pc, WardlynCommand(), Log().string());
    ASSERT_TRUE(m_wardlyn.Started());
    ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 20s)) << ReadFile(Log());
    // The compositor shows the window, and has stopped placing and sizing
    // it: under load the first frames come before the last configure, and a
    // click there misses. No X window is the program's.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string before = outputPicture();
            std::this_thread::sleep_for(300ms);
            return before != empty && outputPicture() == before;
        },
        10s))
        << ReadFile(Log());
    EXPECT_EQ(m_x->FindWindow(kWindowName), "");

    struct Step {
        const char* name;
        int id;
        bool confirm;
        std::function<bool()> done;
    };
    const Step steps[] = {
        {"取消保护", IDC_UNPROTECT, false, [this] { return !GatewayPinned(); }},
        {"保护网关", IDC_PROTECT, false, [this] { return GatewayPinned(); }},
        {"清空列表", IDC_CLEAR, true,
         [this] { return !m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp); }},
    };
    // Each click must be what does its step: what it does is not done yet
    // before it (保护网关 comes after 取消保护 has lifted the pin).
    for (const Step& step : steps) {
        ASSERT_FALSE(step.done()) << step.name << " is done before its click";
        if (step.confirm) {
            ASSERT_NO_FATAL_FAILURE(ClickAndConfirm(step.id)) << step.name;
        } else {
            ASSERT_NO_FATAL_FAILURE(Click(step.id)) << step.name;
        }
        ASSERT_TRUE(WaitFor(step.done, 10s)) << step.name << "\n" << ReadFile(Log());
    }

    ASSERT_NO_FATAL_FAILURE(ClickAndConfirm(IDC_EXIT));
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    EXPECT_FALSE(GatewayPinned());
}

// No display at all: one line that says so and names the headless mode. A
// display that cannot be opened is no missing display: the plugin that
// failed is named with Qt's reason. Both end with a non-zero status, no abort.
TEST_F(DesktopTest, WithoutADisplayItSaysSoAndEnds) {
    const struct {
        const char* name;
        std::string environment;
        std::vector<std::string> told;
        std::optional<long> lines;  // with the status line
    } cases[] = {
        {"no DISPLAY", "env -u DISPLAY -u WAYLAND_DISPLAY", {"no display was found"}, 2},
        {"a display nobody serves",
         "env -u WAYLAND_DISPLAY DISPLAY=:1999",
         {"平台插件 xcb", "could not connect to display"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const lab::CommandResult run =
            m_lab->RunIn(Host::Pc, c.environment + " ASAN_OPTIONS=detect_leaks=0 " +
                                       WARDLYN_EXECUTABLE + " 2>&1; echo \"status $?\"");
        for (const std::string& told : c.told) EXPECT_THAT(run.output, HasSubstr(told)) << c.name;
        EXPECT_THAT(run.output, HasSubstr("wardlyn --headless")) << c.name;
        EXPECT_THAT(run.output, HasSubstr("status 1\n")) << c.name << ": " << run.output;
        if (c.lines) {
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), *c.lines)
                << c.name << ": " << run.output;
        }
        EXPECT_FALSE(GatewayPinned()) << c.name;
    }
}

// --- the service's refusals in the window's words (BUS) ----------------------

// polkit finds no agent in the user's session to ask for 取消保护's password,
// and the person cancels the agent's dialog for 清空列表: the window tells
// the first in a box of its own words, and the Cancel not at all (had it
// shown a box, the modal box would have kept the next click from the
// window). The kernel's table keeps the pin.
TEST_F(BesideTheServiceTest, ARefusalWithoutAnAgentIsToldAndACancelIsNot) {
    ASSERT_NO_FATAL_FAILURE(StartService(
        {"example.tarnbrook.wardlyn.lift=challenge", "example.tarnbrook.wardlyn.clear=dismissed"}));
    const auto logged = [&](const char* errorName) {
        return WaitFor(
            [&] {
                return ReadFile(Log()).find(std::string("Wardlyn: the service refused: ") +
                                            errorName) != std::string::npos;
            },
            10s);
    };
    ClickControl(IDC_CLEAR);
    ConfirmBox();
    ASSERT_TRUE(logged("example.tarnbrook.Wardlyn.Error.Dismissed")) << ReadFile(Log());

    ClickControl(IDC_UNPROTECT);
    ASSERT_TRUE(logged("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        << "the click did not reach the window: a box was in the way\n"
        << ReadFile(Log());
    std::string box;
    EXPECT_TRUE(WaitFor(
        [&] { return !(box = m_x->X("xdotool search --onlyvisible --name '^Wardlyn$'")).empty(); },
        10s))
        << ReadFile(Log());
    EXPECT_TRUE(GatewayPinned());
    const std::string told = ReadFile(m_root / "service.log");
    EXPECT_THAT(told, HasSubstr("Refused Clear from :1."));
    EXPECT_THAT(told, HasSubstr("Refused Lift from :1."));
}

// The window's words and pictures: the caption's version in each shape, a
// click on an embedded icon, and an attack told as it happens (and only
// then), with the forger's MAC and its own picture on a StatusNotifierItem
// tray.

// The single wardlyn and the packaged shape's wardlyn-window, which the
// packaged wardlyn starts: each caption names the project's version.
class CaptionVersionTest : public DesktopTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CaptionVersionTest, TheCaptionNamesTheProjectsVersion) {
    m_executable = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWardlyn());
    EXPECT_EQ(m_x->X("xdotool getwindowname " + m_window),
              std::string("Wardlyn Version ") + WARDLYN_BUILD_VERSION + "\n");
}

INSTANTIATE_TEST_SUITE_P(Shapes, CaptionVersionTest,
                         ::testing::Values(WARDLYN_EXECUTABLE, WARDLYN_WINDOW_EXECUTABLE),
                         [](const auto& param) {
                             return std::string(param.param) == WARDLYN_EXECUTABLE
                                        ? std::string("Single")
                                        : std::string("PackagedWindow");
                         });

// One click on the embedded icon brings the window back, whether the tray
// was there before the window or came after it.
class EmbeddedIconClickTest : public DesktopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EmbeddedIconClickTest, ASingleClickBringsTheWindowBack) {
    const bool trayFirst = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWardlyn(/*withTray=*/trayFirst));
    if (!trayFirst) ASSERT_EQ(m_x->StartTray(), "");
    std::optional<WindowGeometry> icon;
    // Hidden to the tray once the tray is there (before, Esc minimises).
    const auto inTheTray = [&] {
        if (!WindowHidden()) PressInWindow("Escape");
        return WaitFor([this] { return WindowHidden(); }, 2s) &&
               (icon = m_x->TrayIcon()).has_value();
    };
    ASSERT_TRUE(WaitFor(inTheTray, 10s)) << ReadFile(Log());
    EXPECT_TRUE(GatewayPinned());
    m_x->Click(icon->Centre(), 1, 1);
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << ReadFile(Log());
}

INSTANTIATE_TEST_SUITE_P(Trays, EmbeddedIconClickTest, ::testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "TrayBeforeTheWindow" : "TrayAfterTheWindow");
});

// A normal user's window beside a service that knows the gateway's MAC (the
// administrator declared it), on a StatusNotifierItem tray: a rival's
// answers are forged, and counted.
class AttackOnTheTrayTest : public BesideTheServiceTest {
protected:
    void SetUp() override {
        BesideTheServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (const std::string reason = SkipUnlessStatusNotifierHostPresent(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        fs::create_directory(m_root / "session");
        m_host.emplace(*m_lab, *m_x, m_root / "session", m_user);
        ASSERT_EQ(m_host->Start(), "");
        m_environment.push_back(m_host->Environment());
        m_gatewayMac = Lower(m_lab->MacOf(Host::Gateway));
        m_attackerMac = Lower(m_lab->MacOf(Host::Attacker));
        ASSERT_FALSE(m_gatewayMac.empty());
        ASSERT_EQ(m_bus->StartPolkit({}), "");
        m_service = m_lab->Spawn(Host::Pc,
                                 {"env", m_bus->Environment(), "ASAN_OPTIONS=detect_leaks=0",
                                  WARDLYN_EXECUTABLE, "--headless", "--bus", "--gateway-mac",
                                  std::string(lab::kGatewayIp) + "=" + m_gatewayMac},
                                 ServiceLog().string());
        ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 20s)) << ReadFile(ServiceLog());
    }

    void TearDown() override {
        m_attacker = std::unexpected("stopped");
        m_wardlyn = {};
        m_host.reset();
        BesideTheServiceTest::TearDown();
    }

    fs::path ServiceLog() const { return m_root / "service.log"; }

    // Forged replies flood the PC until the service has told of them.
    void Attack() {
        m_attacker = lab::StartResponder(
            *m_lab, Host::Attacker,
            {.ip = lab::kGatewayIp, .silent = true, .floodRate = 50, .floodTarget = lab::kPcIp});
        ASSERT_TRUE(m_attacker) << m_attacker.error();
        ASSERT_TRUE(WaitFor(
            [this] { return ReadFile(ServiceLog()).find("Attack: ") != std::string::npos; }, 20s))
            << ReadFile(ServiceLog());
    }

    // The service's published total of forged answers, as busctl prints it.
    std::string ForgedAnswers() const {
        return lab::RunShell("busctl --address=" + lab::ShellQuote(m_bus->Address()) +
                             " get-property " + bus::kServiceName + " " + bus::kObjectPath + " " +
                             bus::kInterface + " ForgedAnswers 2>&1")
            .output;
    }

    // The flood ends; the service drains what came before on its next
    // tick (every 3 s), after which its total stays.
    void EndTheAttack() {
        m_attacker = std::unexpected("stopped");
        std::string before = ForgedAnswers();
        ASSERT_TRUE(WaitFor(
            [&] {
                std::this_thread::sleep_for(3500ms);
                const std::string now = ForgedAnswers();
                return std::exchange(before, now) == now;
            },
            30s))
            << before;
    }

    void StartTheWindow() {
        ASSERT_NO_FATAL_FAILURE(StartWardlyn(/*withTray=*/false, /*waitForPin=*/false));
        EXPECT_TRUE(WaitFor([this] { return Title().find("服务") != std::string::npos; }, 5s))
            << Title();
        PressInWindow("Escape");
        ASSERT_TRUE(WaitFor([this] { return WindowHidden(); }, 5s));
        ASSERT_TRUE(WaitFor([this] { return !m_host->Items().empty(); }, 5s)) << ReadFile(Log());
    }

    std::string ToolTip() const { return Lower(m_host->ItemProperty("ToolTip")); }

    std::optional<StatusNotifierHost> m_host;
    std::expected<lab::LabProcess, std::string> m_attacker = std::unexpected("not started");
    std::string m_gatewayMac;
    std::string m_attackerMac;
};

// The service blocked forged answers before the window started; the attack
// is over: the window says protected from its first second, and tells
// nobody of an attack.
TEST_F(AttackOnTheTrayTest, AWindowStartedAfterAnAttackSaysProtected) {
    ASSERT_NO_FATAL_FAILURE(Attack());
    ASSERT_NO_FATAL_FAILURE(EndTheAttack());
    ASSERT_NO_FATAL_FAILURE(StartTheWindow());
    ASSERT_TRUE(WaitFor([this] { return ToolTip().find("网关已保护") != std::string::npos; }, 5s))
        << ToolTip();
    // The false alarm came with the service's state, read just after the
    // start: a few reads over its first seconds.
    for (int read = 0; read < 10; ++read) {
        EXPECT_THAT(ToolTip(), Not(HasSubstr("arp欺骗"))) << "read " << read;
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_THAT(ReadFile(Log()), Not(HasSubstr("ARP欺骗")));
}

// An attack while the window runs: the tooltip and the told line name the
// forger's MAC, and the picture the host reads is not the protected one at
// any size it is sent in, 32 px (what Xfce's panel draws) among them.
TEST_F(AttackOnTheTrayTest, UnderAttackTheTrayNamesTheForgerWithItsOwnPicture) {
    ASSERT_NO_FATAL_FAILURE(StartTheWindow());
    ASSERT_TRUE(WaitFor([this] { return ToolTip().find("网关已保护") != std::string::npos; }, 5s))
        << ToolTip();
    const auto protectedPictures = IconPixmapsOf(m_host->ItemProperty("IconPixmap"));
    ASSERT_TRUE(protectedPictures.contains(32)) << m_host->ItemProperty("IconPixmap").size();

    ASSERT_NO_FATAL_FAILURE(Attack());
    ASSERT_TRUE(WaitFor([this] { return ToolTip().find(m_attackerMac) != std::string::npos; }, 10s))
        << ToolTip() << ReadFile(Log());
    EXPECT_THAT(ToolTip(), HasSubstr("正在阻挡arp欺骗"));
    const std::string told = Lower(ReadFile(Log()));
    EXPECT_THAT(told, HasSubstr("wardlyn: 正在阻挡arp欺骗: " + m_attackerMac)) << told;

    const auto attackedPictures = IconPixmapsOf(m_host->ItemProperty("IconPixmap"));
    for (const auto& [size, picture] : protectedPictures) {
        ASSERT_TRUE(attackedPictures.contains(size)) << size;
        EXPECT_GE(VisiblyDifferentPixels(picture, attackedPictures.at(size)), size * size / 10)
            << size << " px";
    }
}

// A window that can come back and can end: one window per user also for
// root without a runtime folder, a window that stays where nothing could
// bring it back, and a box left open that neither covers its window's end
// nor hides under it.

// The program's words with no runtime folder, as sudo, su and a root console start it.
std::vector<std::string> WithoutRuntimeFolder(std::vector<std::string> words) {
    std::erase_if(words,
                  [](const std::string& word) { return word.starts_with("XDG_RUNTIME_DIR="); });
    return words;
}

TEST_F(DesktopTest, TwoRootWindowsWithoutARuntimeFolderAreOne) {
    ASSERT_EQ(m_x->StartTray(), "");
    m_wardlyn = m_lab->Spawn(Host::Pc, WithoutRuntimeFolder(WardlynCommand()), Log().string());
    ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 20s)) << ReadFile(Log());
    ASSERT_TRUE(WaitFor([this] { return WindowShown(); }, 20s)) << ReadFile(Log());
    PressInWindow("Escape");
    ASSERT_TRUE(WaitFor([this] { return WindowHidden(); }, 5s));

    ASSERT_TRUE(SecondStartEnds(WithoutRuntimeFolder(WardlynCommand())))
        << "a second window started";
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << ReadFile(Log());
    EXPECT_EQ(
        m_x->X("xdotool search --onlyvisible --name " + lab::ShellQuote(kWindowName) + " | wc -l"),
        "1\n");
    EXPECT_TRUE(GatewayPinned());

    // The one window ends, and with it the one pin.
    ASSERT_EQ(::kill(m_wardlyn.Pid(), SIGTERM), 0);
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    EXPECT_FALSE(GatewayPinned()) << ReadFile(Log());
}

// Another user bound root's name first: root's window still starts, meets
// its second start at the runtime folder instead, and the squatter hears nothing.
constexpr const char* kSquatter = R"(
import socket
s = socket.socket(socket.AF_UNIX)
s.bind("\0wardlyn-window-0")
s.listen(8)
print("bound", flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(2)
    try:
        heard = c.recv(100)
    except OSError:
        heard = b""
    print("heard", repr(heard), flush=True)
)";

TEST_F(DesktopTest, ASquatterOfTheUsersNameStopsNoWindow) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3 (Debian package python3)";
    const fs::path said = m_root / "squatter.log";
    lab::LabProcess squatter = m_lab->Spawn(
        Host::Pc,
        {"setpriv", "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
         "--clear-groups", "/usr/bin/python3", "-c", kSquatter},
        said.string());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(said).contains("bound"); }, 10s)) << ReadFile(said);

    StartWardlyn();
    PressInWindow("Escape");
    ASSERT_TRUE(WaitFor([this] { return WindowHidden(); }, 5s));
    ASSERT_TRUE(SecondStartEnds());
    EXPECT_TRUE(WaitFor([this] { return WindowShown(); }, 5s)) << ReadFile(Log());
    EXPECT_TRUE(GatewayPinned());
    EXPECT_TRUE(ReadFile(said).contains("heard")) << "nobody asked the squatter";
    EXPECT_THAT(ReadFile(said), Not(HasSubstr("show")));
}

// The window that holds point on top of all others: the first mapped child
// of the root that xwininfo names (it lists the topmost first).
std::optional<WindowGeometry> TopmostAt(const XSession& x, ScreenPoint point) {
    for (const TopWindow& window : x.TopWindows()) {
        const WindowGeometry& g = window.geometry;
        if (point.x >= g.x && point.x < g.x + g.width && point.y >= g.y && point.y < g.y + g.height)
            return g;
    }
    return std::nullopt;
}

bool SameGeometry(const std::optional<WindowGeometry>& a, const std::optional<WindowGeometry>& b) {
    return a && b && a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

// A box left open, and a second start that shows the window: the box comes
// to the front with its window, and SIGTERM still ends the program.
TEST_F(DesktopTest, ABoxLeftOpenNeitherHidesUnderTheWindowNorHoldsItsEnd) {
    StartWardlyn();
    ClickControl(IDC_CLEAR);
    std::string box;
    ASSERT_TRUE(WaitFor(
        [&] {
            return !(box = m_x->FindWindow("^清空ARP列表$")).empty() &&
                   m_x->MapState(box) == "IsViewable";
        },
        10s))
        << ReadFile(Log());

    ASSERT_TRUE(SecondStartEnds());
    // The box over the window that it holds, where a click reaches it.
    const std::optional<WindowGeometry> boxFrame = m_x->FrameOf(box);
    ASSERT_TRUE(boxFrame.has_value());
    EXPECT_TRUE(WaitFor(
        [&] { return SameGeometry(TopmostAt(*m_x, boxFrame->Centre()), m_x->FrameOf(box)); }, 5s))
        << "the box is under its window";
    EXPECT_TRUE(GatewayPinned());

    // Logout's SIGTERM: the box goes, the pin is lifted, the process ends.
    ASSERT_EQ(::kill(m_wardlyn.Pid(), SIGTERM), 0);
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
    EXPECT_FALSE(GatewayPinned()) << ReadFile(Log());
    EXPECT_TRUE(m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp).has_value())
        << "the question's 清空列表 was done";
}

// Weston's desktop shell without its panel has no tray and no task bar: a
// minimised window would be gone for good. Esc leaves it where it is, a
// second start shows it, and it still takes the keyboard (where the shell
// puts a window is its own choice, so a click could miss).
class BareWaylandTest : public WaylandTest {
protected:
    WestonSession::Shell Shell() const override { return WestonSession::Shell::BareDesktop; }
};

TEST_F(BareWaylandTest, WithoutATrayTheWindowStaysReachable) {
    const auto outputPicture = [this] { return m_x->PictureOf(m_weston->OutputWindow()); };
    const std::string empty = outputPicture();
    m_wardlyn = m_lab->Spawn(Host::Pc, WardlynCommand(), Log().string());
    ASSERT_TRUE(m_wardlyn.Started());
    ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 20s)) << ReadFile(Log());
    const auto settled = [&] {
        const std::string before = outputPicture();
        std::this_thread::sleep_for(300ms);
        return before != empty && outputPicture() == before;
    };
    ASSERT_TRUE(WaitFor(settled, 10s)) << ReadFile(Log());

    m_x->Focus(m_weston->OutputWindow());
    m_x->Key("Escape");
    ASSERT_TRUE(SecondStartEnds());

    EXPECT_TRUE(WaitFor(settled, 10s)) << "the window is gone\n" << ReadFile(Log());
    m_x->Focus(m_weston->OutputWindow());
    m_x->Key("alt+u");  // 取消保护(&U)
    EXPECT_TRUE(WaitFor([this] { return !GatewayPinned(); }, 10s)) << "the window took no key\n"
                                                                   << ReadFile(Log());
    ASSERT_EQ(::kill(m_wardlyn.Pid(), SIGTERM), 0);
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
}

// The minimise button of the window's own title bar (Qt draws it on
// Wayland) minimises in the compositor, which no request undoes: the window
// comes back in a fresh surface, and takes the keyboard.
TEST_F(BareWaylandTest, TheTitleBarsMinimiseLeavesTheWindowReachable) {
    const auto outputPicture = [this] { return m_x->PictureOf(m_weston->OutputWindow()); };
    const std::string empty = outputPicture();
    const auto saveOutput = [this](const fs::path& file) {
        m_x->X("import -silent -window " + m_weston->OutputWindow() + " " + file.string());
    };
    saveOutput(m_root / "empty.png");
    m_wardlyn = m_lab->Spawn(Host::Pc, WardlynCommand(), Log().string());
    ASSERT_TRUE(m_wardlyn.Started());
    ASSERT_TRUE(WaitFor([this] { return GatewayPinned(); }, 20s)) << ReadFile(Log());
    const auto settled = [&] {
        const std::string before = outputPicture();
        std::this_thread::sleep_for(300ms);
        return before != empty && outputPicture() == before;
    };
    ASSERT_TRUE(WaitFor(settled, 10s)) << ReadFile(Log());

    // The shell puts the window where it likes: it is what differs from the
    // output without it (the pointer has not moved). Qt's title bar is 30
    // pixels high, its minimise button the third from the right, 18 pixels
    // wide, 63 from the edge to its centre.
    saveOutput(m_root / "window.png");
    const std::string box = m_x->X(
        "convert " + (m_root / "empty.png").string() + " " + (m_root / "window.png").string() +
        " -compose difference -composite -trim -format '%wx%h%X%Y' info:");
    int width = 0, height = 0, x = 0, y = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "%dx%d+%d+%d", &width, &height, &x, &y), 4) << box;
    const std::optional<WindowGeometry> output = m_x->GeometryOf(m_weston->OutputWindow());
    ASSERT_TRUE(output.has_value());
    ASSERT_TRUE(m_weston->Click({output->x + x + width - 63, output->y + y + 15}));

    EXPECT_TRUE(WaitFor([this] { return ReadFile(Log()).contains("shown afresh"); }, 10s))
        << ReadFile(Log());
    EXPECT_TRUE(WaitFor(settled, 10s)) << "the window is gone\n" << ReadFile(Log());
    m_x->Focus(m_weston->OutputWindow());
    m_x->Key("alt+u");  // 取消保护(&U)
    EXPECT_TRUE(WaitFor([this] { return !GatewayPinned(); }, 10s)) << "the window took no key\n"
                                                                   << ReadFile(Log());
    ASSERT_EQ(::kill(m_wardlyn.Pid(), SIGTERM), 0);
    EXPECT_TRUE(EndedCleanly(WaitForEnd(15s), ReadFile(Log())));
}

}  // namespace
}  // namespace wardlyn::desktop

#include "ui/tray_icon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "res/resource.h"
#include "res/templates.h"

#include "tests/fixtures/case_names.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What the owner window, the shell and the menu host were asked, in order.
using Journal = std::vector<std::string>;

class FakeWindow : public IWindow {
public:
    explicit FakeWindow(Journal& log) : journal(log) {}

    LRESULT SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) override {
        journal.push_back("send " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                          std::to_string(lParam));
        return 0;
    }
    void SetForegroundWindow() override { journal.push_back("foreground"); }
    bool IsWindow() const override { return alive; }

    Journal& journal;
    bool alive = true;
};

class FakeShell : public ITrayShell {
public:
    explicit FakeShell(Journal& log) : journal(log) {}

    bool Shell_NotifyIconA(unsigned message, const NOTIFYICONDATAA& data) override {
        journal.push_back(std::string(message == NIM_ADD ? "add " : "delete ") +
                          std::to_string(data.uFlags));
        records.push_back(data);
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    Journal& journal;
    std::deque<bool> answers;  // the next calls' results; true once used up
    std::vector<NOTIFYICONDATAA> records;
};

class FakeMenuHost : public ITrayMenuHost {
public:
    explicit FakeMenuHost(Journal& log) : journal(log) {}

    const MenuTemplate* LoadMenuA(int id) override {
        journal.push_back("load " + std::to_string(id));
        const auto found = menus.find(id);
        return found == menus.end() ? nullptr : found->second;
    }
    ScreenPoint GetCursorPos() override {
        journal.emplace_back("cursor");
        return cursor;
    }
    int TrackPopupMenu(std::span<const MenuItemTemplate> items, std::size_t defaultPosition,
                       ScreenPoint at) override {
        std::ostringstream line;
        line << "track";
        for (const MenuItemTemplate& item : items) line << ' ' << item.id;
        line << " default " << defaultPosition << " at " << at.x << ',' << at.y;
        journal.push_back(line.str());
        return choice;
    }

    Journal& journal;
    std::map<int, const MenuTemplate*> menus{{IDR_TRAY_MENU, &kTrayMenuTemplate}};
    ScreenPoint cursor{40, 30};
    int choice = 0;  // what the user picks from the popup; 0 dismisses it
};

// Only compared, never drawn: the icon needs no Qt here.
const int kIconPicture = 0;
const HICON kIcon = reinterpret_cast<HICON>(&kIconPicture);
constexpr const char* kTip = "Wardlyn Version 1.0.0.1";

// The main dialog's tray icon, before anything was added.
class TrayTest : public ::testing::Test {
protected:
    bool Add(unsigned id = IDR_TRAY_MENU, const char* tip = kTip) {
        return tray->AddToTray(&window, WM_TRAY_NOTIFY, tip, kIcon, id);
    }
    // Adds the icon and forgets the shell call, for tests of what follows.
    void AddShown(unsigned id = IDR_TRAY_MENU) {
        ASSERT_TRUE(Add(id));
        journal.clear();
    }
    LRESULT Notify(WPARAM id, unsigned mouseMessage) {
        return tray->HandleNotification(id, static_cast<LPARAM>(mouseMessage));
    }

    Journal journal;
    FakeWindow window{journal};
    FakeShell shell{journal};
    FakeMenuHost menuHost{journal};
    std::optional<CTrayIcon> tray{std::in_place, shell, menuHost};
};

// --- adding -------------------------------------------------------------------

TEST_F(TrayTest, AddHandsTheShellTheWholeRecord) {
    ASSERT_TRUE(Add());

    ASSERT_EQ(shell.records.size(), 1u);
    const NOTIFYICONDATAA& data = shell.records[0];
    EXPECT_EQ(data.cbSize, 488u);
    EXPECT_EQ(data.hWnd, &window);
    EXPECT_EQ(data.uID, 129u);
    EXPECT_EQ(data.uFlags, 7u);
    EXPECT_EQ(data.uCallbackMessage, 1034u);
    EXPECT_EQ(data.hIcon, kIcon);
    EXPECT_STREQ(data.szTip, kTip);
    EXPECT_THAT(journal, ElementsAre("add 7"));
    EXPECT_TRUE(tray->IsCreated());
    EXPECT_FALSE(tray->IsHiddenFromTray());
}

struct AddFailure {
    const char* name;
    bool hasOwner;
    bool ownerAlive;
    bool shellAccepts;
    Journal expected;
};

class AddFailureTest : public TrayTest, public ::testing::WithParamInterface<AddFailure> {};

TEST_P(AddFailureTest, LeavesTheIconNotCreatedAndALaterAddTriesAgain) {
    const AddFailure& failure = GetParam();
    window.alive = failure.ownerAlive;
    shell.answers = {failure.shellAccepts};
    HWND owner = failure.hasOwner ? &window : nullptr;

    EXPECT_FALSE(tray->AddToTray(owner, WM_TRAY_NOTIFY, kTip, kIcon, IDR_TRAY_MENU));
    EXPECT_FALSE(tray->IsCreated());
    EXPECT_THAT(journal, ElementsAreArray(failure.expected));

    window.alive = true;
    shell.answers = {true};
    EXPECT_TRUE(Add());
    EXPECT_TRUE(tray->IsCreated());
}

INSTANTIATE_TEST_SUITE_P(Tray, AddFailureTest,
                         ::testing::Values(AddFailure{"NullOwner", false, true, true, {}},
                                           AddFailure{"OwnerNotAWindow", true, false, true, {}},
                                           AddFailure{
                                               "ShellRefuses", true, true, false, {"add 7"}}),
                         [](const auto& test) { return std::string(test.param.name); });

struct TipCase {
    const char* name;
    std::optional<std::string> tip;
    std::string expected;
};

class TipTest : public TrayTest, public ::testing::WithParamInterface<TipCase> {};

TEST_P(TipTest, FitsTheFieldWithoutSplittingACharacter) {
    const TipCase& tipCase = GetParam();
    ASSERT_TRUE(Add(IDR_TRAY_MENU, tipCase.tip ? tipCase.tip->c_str() : nullptr));
    EXPECT_EQ(std::string(shell.records.at(0).szTip), tipCase.expected);
}

const std::string k124(124, 'a');
const std::string k127(127, 'a');
// "显" takes three bytes in UTF-8, "😀" four.
INSTANTIATE_TEST_SUITE_P(
    Tray, TipTest,
    ::testing::Values(TipCase{"Short", kTip, kTip}, TipCase{"Chinese", "显示窗口", "显示窗口"},
                      TipCase{"Exactly127Bytes", k127, k127},
                      TipCase{"OneByteTooLong", k127 + "b", k127},
                      TipCase{"FarTooLong", std::string(300, 'c'), std::string(127, 'c')},
                      TipCase{"CharacterEndsAtTheLimit", k124 + "显", k124 + "显"},
                      TipCase{"LastByteOfACharacterCut", "a" + k124 + "显", "a" + k124},
                      TipCase{"TwoBytesOfACharacterCut", "aa" + k124 + "显", "aa" + k124},
                      TipCase{"FourByteCharacterCut", k124 + "😀", k124},
                      TipCase{"NoTip", std::nullopt, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// --- taking the icon out and putting it back ---------------------------------

struct Script {
    const char* name;
    const char* steps;         // add, hide, restore, remove; the object is destroyed after them
    std::deque<bool> answers;  // the shell's, in call order; true once used up
    Journal expected;          // the shell calls with the flags they carry
};

class ScriptTest : public TrayTest, public ::testing::WithParamInterface<Script> {};

TEST_P(ScriptTest, SendsOnlyWhatTheStateAllows) {
    shell.answers = GetParam().answers;
    std::istringstream steps(GetParam().steps);
    for (std::string step; steps >> step;) {
        if (step == "add") Add();
        if (step == "hide") tray->HideFromTray();
        if (step == "restore") tray->RestoreToTray();
        if (step == "remove") tray->RemoveFromTray();
    }
    tray.reset();
    EXPECT_THAT(journal, ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Tray, ScriptTest,
    ::testing::Values(
        Script{"DestroyRemovesAShownIcon", "add", {}, {"add 7", "delete 0"}},
        Script{"HideTwiceDeletesOnce", "add hide hide", {}, {"add 7", "delete 2", "delete 0"}},
        Script{"RestoreOfAShownIconSendsNothing", "add restore", {}, {"add 7", "delete 0"}},
        Script{"HideAndRestoreAgain",
               "add hide restore hide restore",
               {},
               {"add 7", "delete 2", "add 7", "delete 2", "add 7", "delete 0"}},
        Script{"NothingBeforeAnAdd", "hide restore remove", {}, {}},
        Script{"NothingAfterARefusedAdd", "add hide restore remove", {false}, {"add 7"}},
        Script{"RemoveIsForGood", "add remove hide restore remove", {}, {"add 7", "delete 0"}},
        Script{"RemoveOfAHiddenIcon",
               "add hide remove restore",
               {},
               {"add 7", "delete 2", "delete 0"}},
        Script{"RefusedDeleteStillHides",
               "add hide hide restore",
               {true, false},
               {"add 7", "delete 2", "add 7", "delete 0"}},
        Script{"RefusedReAddStillRestores",
               "add hide restore restore hide",
               {true, true, false},
               {"add 7", "delete 2", "add 7", "delete 2", "delete 0"}},
        Script{"DestroyDeletesAHiddenIconAndIgnoresARefusal",
               "add hide",
               {true, true, false},
               {"add 7", "delete 2", "delete 0"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrayTest, ResultsAreTheShellsAnswerOrFalseWhenNothingIsSent) {
    AddShown();
    shell.answers = {false, true, true};
    EXPECT_FALSE(tray->HideFromTray());  // refused
    EXPECT_FALSE(tray->HideFromTray());  // already hidden: no call
    EXPECT_TRUE(tray->RestoreToTray());
    EXPECT_FALSE(tray->RestoreToTray());  // already shown: no call
    EXPECT_TRUE(tray->RemoveFromTray());
    EXPECT_FALSE(tray->RemoveFromTray());  // already removed: no call
    EXPECT_THAT(journal, ElementsAre("delete 2", "add 7", "delete 0"));
}

TEST_F(TrayTest, HideAndRestoreBringBackTheSameIcon) {
    AddShown();
    tray->HideFromTray();
    tray->RestoreToTray();

    ASSERT_EQ(shell.records.size(), 3u);
    const NOTIFYICONDATAA& first = shell.records[0];
    for (const NOTIFYICONDATAA& later : {shell.records[1], shell.records[2]}) {
        EXPECT_EQ(later.cbSize, first.cbSize);
        EXPECT_EQ(later.hWnd, first.hWnd);
        EXPECT_EQ(later.uID, first.uID);
        EXPECT_EQ(later.uCallbackMessage, first.uCallbackMessage);
        EXPECT_EQ(later.hIcon, first.hIcon);
        EXPECT_STREQ(later.szTip, first.szTip);
    }
    EXPECT_EQ(shell.records[2].uFlags, 7u);
    EXPECT_FALSE(tray->IsHiddenFromTray());
}

// --- notifications -----------------------------------------------------------

constexpr unsigned kOtherMouseMessages[] = {WM_LBUTTONUP, WM_LBUTTONDOWN, WM_RBUTTONDOWN,
                                            WM_MOUSEMOVE};
constexpr unsigned kMenuMouseMessages[] = {WM_RBUTTONUP, WM_LBUTTONDBLCLK};

class AnyMouseMessageTest : public TrayTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(AnyMouseMessageTest, ForAnotherIconYieldsZeroAndDoesNothing) {
    AddShown();
    EXPECT_EQ(Notify(IDR_TRAY_MENU + 1, GetParam()), 0);
    EXPECT_THAT(journal, IsEmpty());
}

TEST_P(AnyMouseMessageTest, BeforeAnyAddYieldsZeroAndDoesNothing) {
    EXPECT_EQ(Notify(0, GetParam()), 0);
    EXPECT_THAT(journal, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tray, AnyMouseMessageTest,
                         ::testing::Values(WM_RBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                           WM_MOUSEMOVE));

class OtherMouseMessageTest : public TrayTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(OtherMouseMessageTest, YieldsOneAndDoesNothing) {
    AddShown();
    EXPECT_EQ(Notify(IDR_TRAY_MENU, GetParam()), 1);
    EXPECT_THAT(journal, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tray, OtherMouseMessageTest, ::testing::ValuesIn(kOtherMouseMessages));

struct PopupCase {
    const char* name;
    int choice;
    Journal afterMenu;  // what follows once the menu closes
};

class PopupTest : public TrayTest, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupTest, OpensAtTheCursorWithTheFirstItemDefault) {
    AddShown();
    menuHost.choice = GetParam().choice;
    EXPECT_EQ(Notify(IDR_TRAY_MENU, WM_RBUTTONUP), 1);

    Journal expected = {"load 129", "cursor", "foreground",
                        "track 32772 32777 32780 32774 default 0 at 40,30"};
    expected.insert(expected.end(), GetParam().afterMenu.begin(), GetParam().afterMenu.end());
    EXPECT_THAT(journal, ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Tray, PopupTest,
    ::testing::Values(PopupCase{"DismissedSendsNothing", 0, {}},
                      PopupCase{"HomePageChosen", ID_TRAY_HOMEPAGE, {"send 273 32777 0"}},
                      PopupCase{"ExitChosen", ID_TRAY_EXIT, {"send 273 32774 0"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrayTest, DoubleClickSendsTheFirstCommandWithoutAMenu) {
    AddShown();
    EXPECT_EQ(Notify(IDR_TRAY_MENU, WM_LBUTTONDBLCLK), 1);
    EXPECT_THAT(journal, ElementsAre("load 129", "foreground", "send 273 32772 0"));
}

const MenuTemplate kEmptyMenu{IDR_TRAY_MENU, "Menu", {}};

struct MissingMenu {
    const char* name;
    const MenuTemplate* menu;  // what loading 129 gives
};

class MissingMenuTest : public TrayTest,
                        public ::testing::WithParamInterface<std::tuple<MissingMenu, unsigned>> {};

TEST_P(MissingMenuTest, YieldsZeroAndDoesNothingElse) {
    menuHost.menus[IDR_TRAY_MENU] = std::get<0>(GetParam()).menu;
    AddShown();
    EXPECT_EQ(Notify(IDR_TRAY_MENU, std::get<1>(GetParam())), 0);
    EXPECT_THAT(journal, ElementsAre("load 129"));
}

INSTANTIATE_TEST_SUITE_P(Tray, MissingMenuTest,
                         ::testing::Combine(::testing::Values(MissingMenu{"NoMenu", nullptr},
                                                              MissingMenu{"NoItems", &kEmptyMenu}),
                                            ::testing::ValuesIn(kMenuMouseMessages)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) == WM_RBUTTONUP ? "RightUp"
                                                                             : "DoubleClick");
                         });

// The id's high word takes part in matching the notification, not in naming
// the menu; the mouse message is lParam's low word.
TEST_F(TrayTest, LoadsTheMenuOfTheIdsLowWord) {
    constexpr unsigned kId = 0x10000 | IDR_TRAY_MENU;
    AddShown(kId);

    EXPECT_EQ(Notify(IDR_TRAY_MENU, WM_LBUTTONDBLCLK), 0);
    EXPECT_EQ(tray->HandleNotification(kId, 0x12340000 | WM_LBUTTONDBLCLK), 1);
    EXPECT_THAT(journal, ElementsAre("load 129", "foreground", "send 273 32772 0"));
}

TEST_F(TrayTest, LoadsTheMenuAgainForEveryNotification) {
    static constexpr MenuItemTemplate kOneItem[] = {{ID_TRAY_EXIT, "退出程序(&X)"}};
    static constexpr MenuTemplate kOtherMenu{IDR_TRAY_MENU, "Menu", kOneItem};
    AddShown();
    Notify(IDR_TRAY_MENU, WM_LBUTTONDBLCLK);
    menuHost.menus[IDR_TRAY_MENU] = &kOtherMenu;
    Notify(IDR_TRAY_MENU, WM_LBUTTONDBLCLK);

    EXPECT_THAT(journal, ElementsAre("load 129", "foreground", "send 273 32772 0",  //
                                     "load 129", "foreground", "send 273 32774 0"));
}

}  // namespace
}  // namespace wardlyn

/*
 * Drives the link label with synthetic mouse, hover and accessibility input and checks what a user
 * would notice: the target opened, beeps, painted colours and the cursor. The fixture puts two
 * labels on a green dialog, one with a mail target and one without, and judges colours by counting
 * exact pixels in a grab of that dialog. The hand cursor loader belongs to the label class, not to
 * one label, so the fixture installs a counting one and takes it out again. Lifetime tests build
 * their own widgets, and the last part runs the desktop opener against recorded URL handlers.
 */
#include "ui/skin_link.h"

#include <gtest/gtest.h>

#include <QAccessible>

#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_vocabulary.h"
#include "res/resource.h"
#include "ui/link_opener.h"

#include "tests/fixtures/case_names.h"

namespace wardlyn {
namespace {

constexpr char kMailTarget[] = "mailto:contact@example.org";
constexpr char kCopyright[] = "Copyright (C) Tarnbrook. All rights reserved.";
const QColor kBackground(0, 160, 0);
const QColor kBlue(0, 0, 255);
const QColor kPurple(128, 0, 128);

// Static styles the templates do not use, with their published values.
constexpr std::uint32_t SS_CENTER = 0x0001;
constexpr std::uint32_t SS_RIGHT = 0x0002;
constexpr std::uint32_t SS_ICON = 0x0003;
// Lies above the static type bits (0x1F) yet inside the low byte, which tells two readings apart:
// masked with 0x1F it gives 0, the plain left style, while the whole low byte is 0x80.
constexpr std::uint32_t SS_NOPREFIX = 0x0080;

class RecordingOpener : public ILinkOpener {
public:
    bool Open(const std::string& target) override {
        targets.push_back(target);
        return accept;
    }

    std::vector<std::string> targets;
    bool accept = true;
};

// sendEvent delivers at once, so the label has reacted when this returns. No button is held, and
// the real pointer's place does not matter.
void Hover(QWidget& widget) {
    const QPointF inside(5, 5);
    QEnterEvent enter(inside, inside, widget.mapToGlobal(inside));
    QApplication::sendEvent(&widget, &enter);
    QMouseEvent move(QEvent::MouseMove, inside, widget.mapToGlobal(inside), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

// The label at the bottom of a dialog whose background is green, so that
// what the label draws, and what it leaves to the parent, can be told apart.
class SkinLinkTest : public ::testing::Test {
protected:
    SkinLinkTest() {
        // Installed before any hover. Where several tests share one process, a count of 1 after
        // the first hover holds only if setting a loader also forgets the cursor loaded before.
        CSkinLink::SetHandCursorLoader(&CountedHandCursor);
        cursorLoads = 0;
        dialog.setObjectName("dialog");
        dialog.resize(320, 60);
        QPalette palette = dialog.palette();
        palette.setColor(QPalette::Window, kBackground);
        dialog.setPalette(palette);
        dialog.setAutoFillBackground(true);
        Place(link, "link", 10);
        Place(other, "other", 34);
        dialog.show();
    }

    // Without this, labels made outside the fixture, as in the lifetime tests, would be left with
    // its counting loader.
    ~SkinLinkTest() override { CSkinLink::SetHandCursorLoader(nullptr); }

    // The label takes a plain function as its cursor loader, so the count of
    // loads is the fixture's.
    static inline int cursorLoads = 0;

    static std::optional<QCursor> CountedHandCursor() {
        ++cursorLoads;
        return QCursor(Qt::PointingHandCursor);
    }

    static std::optional<QCursor> NoHandCursor() {
        ++cursorLoads;
        return std::nullopt;
    }

    // Both labels get the same text, control id and style. Their rectangles do not touch: they
    // take rows 10 to 29 and 34 to 53 of the dialog's 60.
    void Place(CSkinLink& label, const char* name, int y) {
        label.setObjectName(name);
        label.setGeometry(10, y, 300, 20);
        label.setText(kCopyright);
        label.SetDlgCtrlID(IDC_COPYRIGHT);
        label.SetStyle(WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP);
        label.SetBeep([this] { ++beeps; });
    }

    // Grabs the whole dialog, so what the label leaves unpainted shows the dialog's green. The
    // label's geometry is in dialog coordinates and indexes the image directly, which needs a
    // device pixel ratio of 1. Blended glyph edges do not count. QRect's bottom and right are the
    // last row and column inside, hence <=. The grab also paints the label, which some tests rely
    // on.
    int Pixels(const CSkinLink& label, const QColor& color) {
        const QImage image = dialog.grab().toImage();
        const QRect area = label.geometry();
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (image.pixelColor(x, y) == color) ++count;
            }
        }
        return count;
    }

    RecordingOpener opener;
    int beeps = 0;
    // The labels below are members and also children of this dialog. Declared after it, they are
    // destroyed first and leave its child list; in the other order the dialog would delete objects
    // that are not on the heap.
    QWidget dialog;
    CSkinLink link{kMailTarget, false, opener, &dialog};
    CSkinLink other{nullptr, false, opener, &dialog};
};

// --- opening --------------------------------------------------------------------

TEST_F(SkinLinkTest, PressOpensTheMailTargetAndTurnsThePaintPurple) {
    EXPECT_GT(Pixels(link, kBlue), 0);
    EXPECT_EQ(Pixels(link, kPurple), 0);
    QTest::mousePress(&link, Qt::LeftButton);
    EXPECT_EQ(opener.targets, std::vector<std::string>{kMailTarget});
    EXPECT_EQ(link.GetTextColor(), RGB(128, 0, 128));
    EXPECT_EQ(Pixels(link, kBlue), 0);
    EXPECT_GT(Pixels(link, kPurple), 0);
    EXPECT_EQ(beeps, 0);
}

// A screen reader meets a link by its text, learns where it leads, and
// presses it through its one action.
TEST_F(SkinLinkTest, AssistiveTechnologyReadsAndPressesALink) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&link);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Link);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(kCopyright));
    EXPECT_EQ(accessible->text(QAccessible::Description), QString::fromUtf8(kMailTarget));
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opener.targets, std::vector<std::string>{kMailTarget});
}

TEST_F(SkinLinkTest, IsDrawnOnTheParentsBackground) {
    // The label covers 300 x 20 = 6000 pixels, so more than 3000 must still show the dialog's
    // green; a label that filled its own background would fail here.
    EXPECT_GT(Pixels(link, kBackground), link.width() * link.height() / 2);
}

TEST_F(SkinLinkTest, RefusedOpenBeepsOnceStaysBlueAndTriesAgainNextTime) {
    opener.accept = false;
    QTest::mousePress(&link, Qt::LeftButton);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(link.GetTextColor(), RGB(0, 0, 255));
    EXPECT_GT(Pixels(link, kBlue), 0);
    QTest::mouseRelease(&link, Qt::LeftButton);
    QTest::mousePress(&link, Qt::LeftButton);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(opener.targets.size(), 2u);
}

TEST_F(SkinLinkTest, AVisitedLinkStaysPurpleWhenALaterOpenIsRefused) {
    QTest::mouseClick(&link, Qt::LeftButton);
    opener.accept = false;
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(link.GetTextColor(), RGB(128, 0, 128));
}

enum class Mouse { LeftPress, LeftRelease, LeftDoubleClick, RightPress, RightRelease };

struct MouseCase {
    const char* name;
    std::vector<Mouse> events;
    std::size_t opens;
};

class SkinLinkMouse : public SkinLinkTest, public ::testing::WithParamInterface<MouseCase> {
protected:
    void Send(Mouse event) {
        switch (event) {
            case Mouse::LeftPress:
                QTest::mousePress(&link, Qt::LeftButton);
                break;
            case Mouse::LeftRelease:
                QTest::mouseRelease(&link, Qt::LeftButton);
                break;
            case Mouse::LeftDoubleClick:
                QTest::mouseDClick(&link, Qt::LeftButton);
                break;
            case Mouse::RightPress:
                QTest::mousePress(&link, Qt::RightButton);
                break;
            case Mouse::RightRelease:
                QTest::mouseRelease(&link, Qt::RightButton);
                break;
        }
    }
};

TEST_P(SkinLinkMouse, OpensOnTheLeftPressOnly) {
    for (const Mouse event : GetParam().events) Send(event);
    EXPECT_EQ(opener.targets.size(), GetParam().opens);
}

// TwoClicks and DoubleClick differ only in the third event. Qt reports the second press of a
// double click as an event type of its own, so two clicks open twice but a double click opens
// once.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SkinLinkMouse,
    ::testing::Values(MouseCase{"Press", {Mouse::LeftPress}, 1},
                      MouseCase{"ReleaseAlone", {Mouse::LeftRelease}, 0},
                      MouseCase{"Click", {Mouse::LeftPress, Mouse::LeftRelease}, 1},
                      MouseCase{"TwoClicks",
                                {Mouse::LeftPress, Mouse::LeftRelease, Mouse::LeftPress,
                                 Mouse::LeftRelease},
                                2},
                      MouseCase{"DoubleClick",
                                {Mouse::LeftPress, Mouse::LeftRelease, Mouse::LeftDoubleClick,
                                 Mouse::LeftRelease},
                                1},
                      MouseCase{"RightClick", {Mouse::RightPress, Mouse::RightRelease}, 0}),
    CaseName{});

struct OpenCase {
    const char* name;
    const char* target;
    bool accept;
    unsigned result;
    std::size_t calls;
};

class SkinLinkOpen : public SkinLinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(SkinLinkOpen, AnswersAsTheShellWould) {
    opener.accept = GetParam().accept;
    link.SetLinkTarget(GetParam().target);
    // The label still has its text here, yet an empty target opens nothing and gives 0: Open()
    // does not search for a target, unlike the mouse click tested further down.
    EXPECT_EQ(link.Open(), GetParam().result);
    EXPECT_EQ(opener.targets.size(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Results, SkinLinkOpen,
    ::testing::Values(OpenCase{"Accepted", kMailTarget, true, CSkinLink::kOpenAccepted, 1},
                      OpenCase{"Refused", kMailTarget, false, CSkinLink::kOpenRefused, 1},
                      OpenCase{"EmptyNeverAsks", "", true, 0, 0},
                      OpenCase{"NullIsEmpty", nullptr, true, 0, 0}),
    CaseName{});

// ShellExecute reports success by a value above 32 and an error by 32 or less, so a caller that
// compares with 32 reads both constants correctly.
TEST(SkinLinkResults, SuccessIsAboveTheShellsErrorRange) {
    EXPECT_GT(CSkinLink::kOpenAccepted, 32u);
    EXPECT_LE(CSkinLink::kOpenRefused, 32u);
}

// --- a label without a target -----------------------------------------------------

struct EmptyTargetCase {
    const char* name;
    const char* stringResource;  // the program's string with the label's id
    const char* labelText;
    const char* opened;  // null: nothing is opened
};

class SkinLinkEmptyTarget : public SkinLinkTest,
                            public ::testing::WithParamInterface<EmptyTargetCase> {};

TEST_P(SkinLinkEmptyTarget, FindsATargetAndKeepsIt) {
    const EmptyTargetCase& c = GetParam();
    std::vector<int> askedIds;
    // The lambda holds references to locals while the label lives in the fixture until after the
    // body, so it may be called only while the body runs. An id other than the label's own gets an
    // empty string.
    other.SetStringLoader([&askedIds, &c](int id) {
        askedIds.push_back(id);
        return std::string(id == IDC_COPYRIGHT ? c.stringResource : "");
    });
    other.setText(c.labelText);
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(askedIds, std::vector<int>{IDC_COPYRIGHT});
    if (c.opened == nullptr) {
        EXPECT_TRUE(opener.targets.empty());
        EXPECT_EQ(beeps, 0);
        return;
    }
    // The target found is kept: a changed text and a second click do not
    // look again.
    other.setText("changed");
    QTest::mouseClick(&other, Qt::LeftButton);
    // In ThenTheLabelsText the loader gives "", so the label's text is opened and stored; the
    // second click opens that stored address although the text now reads "changed".
    EXPECT_EQ(opener.targets, (std::vector<std::string>{c.opened, c.opened}));
    EXPECT_EQ(other.GetLinkTarget(), c.opened);
    EXPECT_EQ(askedIds.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SkinLinkEmptyTarget,
    ::testing::Values(EmptyTargetCase{"StringResourceFirst", "mailto:resource@example.org",
                                      kCopyright, "mailto:resource@example.org"},
                      EmptyTargetCase{"ThenTheLabelsText", "", "https://example.org/wardlyn",
                                      "https://example.org/wardlyn"},
                      EmptyTargetCase{"NothingWhenBothAreEmpty", "", "", nullptr}),
    CaseName{});

TEST_F(SkinLinkTest, WithoutAStringTableTheTextIsTheTarget) {
    QTest::mousePress(&other, Qt::LeftButton);
    EXPECT_EQ(opener.targets, std::vector<std::string>{kCopyright});
}

// --- colours, font and style --------------------------------------------------------

struct StyleCase {
    const char* name;
    std::uint32_t style;
    bool drawnAsLink;
};

class SkinLinkStyle : public SkinLinkTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(SkinLinkStyle, LowByteDecidesTheColoursButNotTheReaction) {
    link.SetStyle(GetParam().style);
    EXPECT_EQ(Pixels(link, kBlue) > 0, GetParam().drawnAsLink);
    // The Pixels call above painted the label, and painting is what makes the underlined font, so
    // the order of these two checks matters.
    EXPECT_EQ(link.GetUnderlineFont().has_value(), GetParam().drawnAsLink);
    Hover(link);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(&link, Qt::LeftButton);
    EXPECT_EQ(opener.targets, std::vector<std::string>{kMailTarget});
    EXPECT_EQ(Pixels(link, kPurple) > 0, GetParam().drawnAsLink);
}

// Low bytes 0, 1 and 2, the three text alignments, are drawn as a link. HighBitsIgnored has a low
// byte of 0 with other bits above it; 3, 0x80 and SS_SIMPLE do not qualify.
INSTANTIATE_TEST_SUITE_P(
    Styles, SkinLinkStyle,
    ::testing::Values(StyleCase{"Left", SS_LEFT, true}, StyleCase{"Centred", SS_CENTER, true},
                      StyleCase{"Right", SS_RIGHT, true},
                      StyleCase{"HighBitsIgnored", WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, true},
                      StyleCase{"Icon", SS_ICON, false},
                      StyleCase{"NoPrefix", SS_LEFT | SS_NOPREFIX, false},
                      StyleCase{"Simple", SS_SIMPLE, false}),
    CaseName{});

TEST_F(SkinLinkTest, UnderlinedFontIsMadeOnFirstPaintAndKept) {
    QFont font = link.font();
    font.setPointSize(9);
    link.setFont(font);
    // show() only schedules a paint and no event loop has run since, so the label is still
    // unpainted here.
    EXPECT_FALSE(link.GetUnderlineFont().has_value());
    link.grab();
    ASSERT_TRUE(link.GetUnderlineFont().has_value());
    EXPECT_TRUE(link.GetUnderlineFont()->underline());
    EXPECT_EQ(link.GetUnderlineFont()->family(), font.family());
    EXPECT_EQ(link.GetUnderlineFont()->pointSize(), 9);
    font.setPointSize(20);
    link.setFont(font);
    link.grab();
    // The underlined font is taken from the label's font at the first paint; a later setFont does
    // not refresh it, so 9 stays though the label now has 20.
    EXPECT_EQ(link.GetUnderlineFont()->pointSize(), 9);
}

// --- the shared hand cursor ---------------------------------------------------------

TEST_F(SkinLinkTest, TwoLabelsShareOneCursorLoadedOnTheFirstRequest) {
    EXPECT_EQ(cursorLoads, 0);
    Hover(link);
    EXPECT_EQ(cursorLoads, 1);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    Hover(other);
    Hover(link);
    EXPECT_EQ(cursorLoads, 1);
    EXPECT_EQ(other.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(SkinLinkTest, AnUnavailableCursorIsNeverRetried) {
    CSkinLink::SetHandCursorLoader(&NoHandCursor);
    Hover(link);
    Hover(link);
    Hover(other);
    // Three hovers over two labels make one load: the failure is remembered for the whole class,
    // just as a loaded cursor is.
    EXPECT_EQ(cursorLoads, 1);
    // setCursor sets this attribute. Asking cursor() would not settle it, since a widget without
    // its own cursor answers with its parent's.
    EXPECT_FALSE(link.testAttribute(Qt::WA_SetCursor));
    EXPECT_FALSE(other.testAttribute(Qt::WA_SetCursor));
    // Still a link without its cursor.
    QTest::mousePress(&link, Qt::LeftButton);
    EXPECT_EQ(opener.targets.size(), 1u);
}

TEST_F(SkinLinkTest, ThePlatformOffersAHandCursor) {
    CSkinLink::SetHandCursorLoader(nullptr);
    const std::optional<QCursor> cursor = CSkinLink::LoadPlatformHandCursor();
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->shape(), Qt::PointingHandCursor);
}

// --- lifetime --------------------------------------------------------------------------

// The main dialog's case: the label is a member of the dialog's own class.
class DialogWithLink : public QWidget {
public:
    // As a member, the label is destroyed before the QWidget base, so it has left the child list
    // by the time the base deletes its children.
    explicit DialogWithLink(ILinkOpener& opener) : link(nullptr, false, opener, this) {}
    CSkinLink link;
};

TEST(SkinLinkLifetime, WithoutAutoDeleteTheOwnerDestroysIt) {
    RecordingOpener opener;
    auto dialog = std::make_unique<DialogWithLink>(opener);
    QPointer<CSkinLink> link(&dialog->link);
    dialog->link.close();
    // A deferred delete needs an event loop to act, and none runs here. Flushing the queue by hand
    // would carry out a wrongly posted one, which gives the next check its meaning.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(link.isNull());
    dialog.reset();
    EXPECT_TRUE(link.isNull());
}

TEST(SkinLinkLifetime, WithAutoDeleteItGoesWithItsParent) {
    RecordingOpener opener;
    auto dialog = std::make_unique<QWidget>();
    QPointer<CSkinLink> link(new CSkinLink(kMailTarget, true, opener, dialog.get()));
    EXPECT_TRUE(link->IsAutoDelete());
    dialog.reset();
    EXPECT_TRUE(link.isNull());
}

TEST(SkinLinkLifetime, WithAutoDeleteAndNoParentItGoesWhenClosed) {
    RecordingOpener opener;
    // No parent will delete this one, so closing it must; the flush below carries out the deletion
    // that the close has queued.
    QPointer<CSkinLink> link(new CSkinLink(kMailTarget, true, opener));
    link->show();
    link->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(link.isNull());
}

// --- the desktop opener ------------------------------------------------------------------

// Stands in for the desktop's handlers of the schemes, so nothing is started.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public slots:
    // Called by name: the fixture registers "handle", so the name, the slot section and the QUrl
    // parameter have to stay as they are.
    void handle(const QUrl& url) { urls.push_back(url); }
};

struct DesktopCase {
    const char* name;
    const char* target;
    const char* url;  // null: refused before the desktop is asked
};

class DesktopLinkOpenerTest : public ::testing::TestWithParam<DesktopCase> {
protected:
    DesktopLinkOpenerTest() {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, &recorder, "handle");
    }
    ~DesktopLinkOpenerTest() override {
        // A destructor's body runs before the members go, so no scheme is left pointing at a
        // destroyed recorder.
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
    }

    // Handlers are registered for the whole process. A scheme missing here would go to the real
    // desktop, so each one that a case below can produce has to be listed.
    static constexpr const char* kSchemes[] = {"mailto", "http", "https", "file"};
    UrlRecorder recorder;
};

TEST_P(DesktopLinkOpenerTest, HandsTheTargetOverAsOneUrl) {
    DesktopLinkOpener opener;
    const DesktopCase& c = GetParam();
    EXPECT_EQ(opener.Open(c.target), c.url != nullptr);
    if (c.url == nullptr) {
        EXPECT_TRUE(recorder.urls.empty());
        return;
    }
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_EQ(recorder.urls.front().toString(QUrl::FullyEncoded).toStdString(), c.url);
}

// A host without a scheme gets http, and a path from the root gets file. In ShellWordsStayInTheUrl
// the spaces become %20 and the backticks %60, while the semicolon, dollar sign and parentheses
// may stand in a URL path and stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Targets, DesktopLinkOpenerTest,
    ::testing::Values(
        DesktopCase{"MailTo", kMailTarget, kMailTarget},
        DesktopCase{"WebAddress", "https://example.org/wardlyn", "https://example.org/wardlyn"},
        DesktopCase{"BareHostIsWeb", "example.org", "http://example.org"},
        DesktopCase{"AbsolutePathIsFile", "/tmp/read me.txt", "file:///tmp/read%20me.txt"},
        DesktopCase{"ShellWordsStayInTheUrl", "https://example.org/;id `id` $(id)",
                    "https://example.org/;id%20%60id%60%20$(id)"},
        DesktopCase{"Empty", "", nullptr}, DesktopCase{"Blank", "   ", nullptr}),
    CaseName{});

}  // namespace
}  // namespace wardlyn

#include "skin_link_test.moc"

#include "ui/anchor_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/windows_vocabulary.h"
#include "res/resource.h"
#include "res/templates.h"

#include "tests/fixtures/case_names.h"

namespace wardlyn {

void PrintTo(const RECT& rc, std::ostream* os) {
    *os << "{" << rc.left << ", " << rc.top << ", " << rc.right << ", " << rc.bottom << "}";
}

void PrintTo(const AnchorClassification& c, std::ostream* os) {
    *os << "{clip " << c.bAddClipSiblings << ", hscroll " << c.bHorzScrollFix << ", repaint "
        << c.bRepaintNow << "}";
}

namespace {

// Styles the templates do not use, with their published values.
constexpr std::uint32_t BS_CHECKBOX = 0x0002;
constexpr std::uint32_t BS_AUTORADIOBUTTON = 0x0009;
constexpr std::uint32_t BS_OWNERDRAW = 0x000B;
constexpr std::uint32_t SS_CENTER = 0x0001;
constexpr std::uint32_t SS_RIGHT = 0x0002;
constexpr std::uint32_t SS_ICON = 0x0003;
constexpr std::uint32_t SS_NOPREFIX = 0x0080;
constexpr std::uint32_t LBS_NOTIFY = 0x0001;

using Entry = AnchorEntry<int>;

RECT Shifted(const RECT& rc, const RECT& delta) {
    return RECT{rc.left + delta.left, rc.top + delta.top, rc.right + delta.right,
                rc.bottom + delta.bottom};
}

// --- classification ----------------------------------------------------------

struct ClassifyCase {
    const char* name;
    const char* className;
    std::uint32_t style;
    AnchorClassification expected;
};

constexpr AnchorClassification kPlain{};
constexpr AnchorClassification kClip{.bAddClipSiblings = true};
constexpr AnchorClassification kHorzScroll{.bHorzScrollFix = true};
constexpr AnchorClassification kRepaint{.bRepaintNow = true};

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, ReadsClassAndStyle) {
    EXPECT_EQ(ClassifyAnchorControl(GetParam().className, GetParam().style), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"FlatPushButton", "BUTTON", WS_CHILD | BS_PUSHBUTTON | BS_FLAT, kPlain},
        ClassifyCase{"DefaultPushButton", "BUTTON", BS_DEFPUSHBUTTON, kClip},
        ClassifyCase{"GroupBoxLowerCase", "button", WS_CHILD | BS_GROUPBOX, kClip},
        ClassifyCase{"CheckBox", "Button", BS_CHECKBOX, kClip},
        ClassifyCase{"RadioButton", "BUTTON", BS_AUTORADIOBUTTON, kClip},
        ClassifyCase{"OwnerDrawButton", "BUTTON", BS_OWNERDRAW, kClip},
        ClassifyCase{"ListBox", "LISTBOX", WS_CHILD, kHorzScroll},
        ClassifyCase{"ListBoxMixedCase", "ListBox", LBS_NOTIFY, kHorzScroll},
        ClassifyCase{"LeftText", "STATIC", SS_LEFT, kRepaint},
        ClassifyCase{"CentredText", "Static", SS_CENTER, kRepaint},
        ClassifyCase{"RightText", "static", SS_RIGHT, kRepaint},
        ClassifyCase{"TextWithoutPrefix", "STATIC", SS_LEFT | SS_NOPREFIX, kRepaint},
        ClassifyCase{"Icon", "STATIC", SS_ICON, kPlain},
        ClassifyCase{"CentredIcon", "STATIC", SS_ICON | SS_CENTERIMAGE, kRepaint},
        ClassifyCase{"Simple", "STATIC", SS_SIMPLE, kPlain},
        ClassifyCase{"SimpleBeatsCentreImage", "STATIC", SS_SIMPLE | SS_CENTERIMAGE, kPlain},
        ClassifyCase{"ListView", "SysListView32", WS_CHILD | LVS_REPORT, kPlain},
        ClassifyCase{"ClassNameIsNotAPrefix", "STATICTEXT", SS_LEFT, kPlain},
        ClassifyCase{"ShorterClassName", "BUTTO", BS_GROUPBOX, kPlain}),
    CaseName{});

// --- the main dialog ----------------------------------------------------------

// Dialog units to pixels with fixed base units, rounded as the dialog
// manager rounds, so that the client width comes out odd.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

int PixelsX(int units) {
    return (units * kBaseUnitX + 2) / 4;
}
int PixelsY(int units) {
    return (units * kBaseUnitY + 4) / 8;
}

struct Registration {
    int id;
    CSize first;
    CSize second;
};

// The main dialog's four registrations, in its order.
constexpr Registration kMainRegistrations[] = {
    {IDC_STATIC, ANCHOR_TOP_LEFT, ANCHOR_BOTTOM_LEFT},
    {IDC_ARP_LIST, ANCHOR_TOP_LEFT, ANCHOR_BOTTOM_RIGHT},
    {IDC_COPYRIGHT, ANCHOR_BOTTOM_CENTER, ANCHOR_BOTTOM_CENTER},
    {IDC_FRAME, ANCHOR_BOTTOM_LEFT, ANCHOR_BOTTOM_RIGHT},
};

// The main dialog's template laid out at its opening size, with its four
// controls registered as the dialog registers them.
class MainDialogLayout : public ::testing::Test {
protected:
    MainDialogLayout() {
        const DialogTemplate* dialog = &kMainDialogTemplate;
        clientW = PixelsX(dialog->cx);
        clientH = PixelsY(dialog->cy);
        for (const Registration& registration : kMainRegistrations) {
            const ControlTemplate& control = Control(*dialog, registration.id);
            const RECT rc{PixelsX(control.x), PixelsY(control.y), PixelsX(control.x + control.cx),
                          PixelsY(control.y + control.cy)};
            initial[registration.id] = rc;
            classification[registration.id] =
                ClassifyAnchorControl(control.className, control.style);
            entries[registration.id] =
                MakeAnchorEntry(registration.id, classification[registration.id],
                                registration.first, registration.second, clientW, clientH, rc);
        }
    }

    static const ControlTemplate& Control(const DialogTemplate& dialog, int id) {
        for (const ControlTemplate& control : dialog.controls) {
            if (control.id == id) return control;
        }
        throw std::out_of_range("no such control in the template");
    }

    RECT Layout(int id, int width, int height) const {
        return LayoutRect(entries.at(id), width, height);
    }

    int clientW = 0;
    int clientH = 0;
    std::map<int, RECT> initial;
    std::map<int, AnchorClassification> classification;
    std::map<int, Entry> entries;
};

TEST_F(MainDialogLayout, TheOpeningClientWidthIsOdd) {
    // The centre-anchored link depends on the truncated half of this width.
    EXPECT_EQ(clientW % 2, 1);
}

TEST_F(MainDialogLayout, ClassifiesTheFourRegistrations) {
    EXPECT_EQ(classification.at(IDC_STATIC), kClip);
    EXPECT_EQ(classification.at(IDC_ARP_LIST), kPlain);
    EXPECT_EQ(classification.at(IDC_COPYRIGHT), kRepaint);
    EXPECT_EQ(classification.at(IDC_FRAME), kClip);
}

TEST_F(MainDialogLayout, MinimizeAndRestoreGivesBackTheOpeningLayout) {
    // Minimized, the client area is empty: every edge keeps only its offset.
    const RECT list = initial.at(IDC_ARP_LIST);
    EXPECT_EQ(Layout(IDC_ARP_LIST, 0, 0),
              (RECT{list.left, list.top, list.right - clientW, list.bottom - clientH}));
    for (const Registration& registration : kMainRegistrations) {
        SCOPED_TRACE(registration.id);
        EXPECT_EQ(Layout(registration.id, clientW, clientH), initial.at(registration.id));
    }
}

struct ResizeCase {
    const char* name;
    int growW;
    int growH;
    int id;
    RECT delta;
};

class MainDialogResize : public MainDialogLayout,
                         public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(MainDialogResize, MovesAndStretchesByItsAnchors) {
    const ResizeCase& c = GetParam();
    EXPECT_EQ(Layout(c.id, clientW + c.growW, clientH + c.growH),
              Shifted(initial.at(c.id), c.delta));
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, MainDialogResize,
    ::testing::Values(ResizeCase{"WiderButtonFrameStays", 100, 0, IDC_STATIC, {0, 0, 0, 0}},
                      ResizeCase{"WiderListWidens", 100, 0, IDC_ARP_LIST, {0, 0, 100, 0}},
                      ResizeCase{"WiderLinkMovesHalf", 100, 0, IDC_COPYRIGHT, {50, 0, 50, 0}},
                      ResizeCase{"WiderLowerFrameWidens", 100, 0, IDC_FRAME, {0, 0, 100, 0}},
                      ResizeCase{"TallerButtonFrameGrows", 0, 60, IDC_STATIC, {0, 0, 0, 60}},
                      ResizeCase{"TallerListGrows", 0, 60, IDC_ARP_LIST, {0, 0, 0, 60}},
                      ResizeCase{"TallerLinkMovesDown", 0, 60, IDC_COPYRIGHT, {0, 60, 0, 60}},
                      ResizeCase{"TallerLowerFrameMovesDown", 0, 60, IDC_FRAME, {0, 60, 0, 60}},
                      ResizeCase{"OddGrowthLinkTruncates", 101, 0, IDC_COPYRIGHT, {51, 0, 51, 0}}),
    CaseName{});

// --- the arithmetic -----------------------------------------------------------

struct ShareCase {
    std::int32_t percent;
    std::int32_t extent;
    std::int32_t expected;
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.percent << "% of " << c.extent;
}

class AnchorShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(AnchorShareTest, TruncatesTowardZero) {
    EXPECT_EQ(AnchorShare(GetParam().percent, GetParam().extent), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnchorShareTest,
                         ::testing::Values(ShareCase{50, 301, 150}, ShareCase{50, -301, -150},
                                           ShareCase{50, -1, 0}, ShareCase{50, -3, -1},
                                           ShareCase{100, -7, -7}, ShareCase{0, -7, 0},
                                           ShareCase{50, 0, 0}, ShareCase{33, 10, 3},
                                           ShareCase{33, -10, -3}, ShareCase{-1, 250, -2}));

struct CentreCase {
    std::int32_t width;
    std::int32_t growth;
    std::int32_t move;
};

void PrintTo(const CentreCase& c, std::ostream* os) {
    *os << c.width << " grown by " << c.growth;
}

class CentreAnchorTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentreAnchorTest, MovesByTheDifferenceOfTruncatedHalves) {
    const CentreCase& c = GetParam();
    const RECT rc{100, 20, 160, 40};
    const Entry entry =
        MakeAnchorEntry(0, kPlain, ANCHOR_TOP_CENTER, ANCHOR_NONE, c.width, 200, rc);
    EXPECT_EQ(LayoutRect(entry, c.width + c.growth, 200), Shifted(rc, {c.move, 0, c.move, 0}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CentreAnchorTest,
                         ::testing::Values(CentreCase{300, 101, 50}, CentreCase{301, 101, 51},
                                           CentreCase{300, -101, -51}, CentreCase{301, -101, -50},
                                           // to a width of -3, whose half is -1, not -2
                                           CentreCase{300, -303, -151}));

TEST(AnchorEntryTest, TakesTheRegistrationValues) {
    const RECT rc{10, 20, 110, 70};
    const Entry entry =
        MakeAnchorEntry(7, kRepaint, ANCHOR_MIDDLE_CENTER, ANCHOR_BOTTOM_RIGHT, 301, 201, rc);
    EXPECT_EQ(entry.hWnd, 7);
    EXPECT_FALSE(entry.bHorzScrollFix);
    EXPECT_TRUE(entry.bRepaintNow);
    EXPECT_EQ(entry.anchorTopLeft, ANCHOR_MIDDLE_CENTER);
    EXPECT_EQ(entry.offsetTopLeft, (CSize{10 - 150, 20 - 100}));
    EXPECT_EQ(entry.anchorBottomRight, ANCHOR_BOTTOM_RIGHT);
    EXPECT_EQ(entry.offsetBottomRight, (CSize{110 - 301, 70 - 201}));
}

TEST(AnchorEntryTest, NoneAsSecondAnchorKeepsTheSize) {
    const RECT rc{10, 20, 110, 70};
    const Entry entry = MakeAnchorEntry(0, kPlain, ANCHOR_BOTTOM_RIGHT, ANCHOR_NONE, 300, 200, rc);
    EXPECT_EQ(entry.anchorBottomRight, ANCHOR_BOTTOM_RIGHT);
    EXPECT_EQ(LayoutRect(entry, 337, 221), Shifted(rc, {37, 21, 37, 21}));
}

TEST(AnchorEntryTest, HalfNoneIsTakenLiterally) {
    // Only both halves at -1 mean "the first anchor again".
    const RECT rc{10, 20, 110, 70};
    const Entry entry = MakeAnchorEntry(0, kPlain, ANCHOR_TOP_LEFT, {-1, 100}, 300, 200, rc);
    EXPECT_EQ(entry.anchorBottomRight, (CSize{-1, 100}));
    EXPECT_EQ(LayoutRect(entry, 500, 200), Shifted(rc, {0, 0, -2, 0}));
}

TEST(AnchorEntryTest, EveryAnchorPairReproducesItsRegistrationRect) {
    constexpr CSize kAnchors[] = {ANCHOR_TOP_LEFT,    ANCHOR_TOP_CENTER,    ANCHOR_TOP_RIGHT,
                                  ANCHOR_MIDDLE_LEFT, ANCHOR_MIDDLE_CENTER, ANCHOR_MIDDLE_RIGHT,
                                  ANCHOR_BOTTOM_LEFT, ANCHOR_BOTTOM_CENTER, ANCHOR_BOTTOM_RIGHT,
                                  ANCHOR_NONE};
    constexpr CSize kSizes[] = {{441, 297}, {300, 200}, {1, 1}, {0, 0}, {-3, -7}};
    const RECT rc{13, 17, 211, 97};
    for (const CSize first : kAnchors) {
        if (first == ANCHOR_NONE) continue;
        for (const CSize second : kAnchors) {
            for (const CSize size : kSizes) {
                const Entry entry = MakeAnchorEntry(0, kPlain, first, second, size.cx, size.cy, rc);
                EXPECT_EQ(LayoutRect(entry, size.cx, size.cy), rc)
                    << first.cx << "/" << first.cy << " " << second.cx << "/" << second.cy << " at "
                    << size.cx << "x" << size.cy;
            }
        }
    }
}

struct GripCase {
    RECT client;
    CSize grip;
    RECT expected;
};

void PrintTo(const GripCase& c, std::ostream* os) {
    *os << "grip " << c.grip.cx << "x" << c.grip.cy << " in ";
    PrintTo(c.client, os);
}

class SizeGripTest : public ::testing::TestWithParam<GripCase> {};

TEST_P(SizeGripTest, SitsInTheBottomRightCorner) {
    EXPECT_EQ(PlaceSizeGrip(GetParam().client, GetParam().grip), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeGripTest,
    ::testing::Values(GripCase{{0, 0, 441, 297}, {17, 17}, {424, 280, 441, 297}},
                      GripCase{{0, 0, 441, 297}, {16, 18}, {425, 279, 441, 297}},
                      GripCase{{0, 0, 0, 0}, {17, 17}, {-17, -17, 0, 0}}));

}  // namespace
}  // namespace wardlyn

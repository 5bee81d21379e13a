#include "ui/anchor_layout.h"

#include <algorithm>

#include "platform/windows_vocabulary.h"

namespace wardlyn {

namespace {

// The static types that draw one line of text: SS_LEFT, SS_CENTER, SS_RIGHT.
constexpr std::uint32_t kLastTextStaticType = 2;
constexpr std::uint32_t kStaticTypeMask = 0x1F;
constexpr std::uint32_t kButtonKindMask = 7;

bool EqualsUpper(std::string_view name, std::string_view upper) {
    return std::ranges::equal(name, upper, [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

bool IsRepaintNowStatic(std::uint32_t style) {
    const std::uint32_t type = style & kStaticTypeMask;
    const bool textOrCentred = type <= kLastTextStaticType || (style & SS_CENTERIMAGE) != 0;
    // SS_SIMPLE is never repainted at once, not even with SS_CENTERIMAGE: this
    // test comes last.
    return textOrCentred && type != SS_SIMPLE;
}

// Wider than the inputs, so that no product or difference can overflow; the
// result is narrowed the way the 32-bit arithmetic would wrap.
std::int32_t Narrow(std::int64_t value) {
    return static_cast<std::int32_t>(value);
}

}  // namespace

AnchorClassification ClassifyAnchorControl(std::string_view className, std::uint32_t style) {
    AnchorClassification result;
    if (EqualsUpper(className, "BUTTON")) {
        // Group boxes, check boxes, radio and default buttons overlap their
        // neighbours; plain push buttons (kind 0) do not.
        result.bAddClipSiblings = (style & kButtonKindMask) != 0;
    }
    result.bHorzScrollFix = EqualsUpper(className, "LISTBOX");
    result.bRepaintNow = EqualsUpper(className, "STATIC") && IsRepaintNowStatic(style);
    return result;
}

std::int32_t AnchorShare(std::int32_t percent, std::int32_t extent) {
    return Narrow(std::int64_t{percent} * extent / 100);
}

CSize ResolveSecondAnchor(CSize first, CSize second) {
    return second == ANCHOR_NONE ? first : second;
}

CSize AnchorOffset(CSize anchor, std::int32_t x, std::int32_t y, std::int32_t clientW,
                   std::int32_t clientH) {
    return CSize{Narrow(std::int64_t{x} - AnchorShare(anchor.cx, clientW)),
                 Narrow(std::int64_t{y} - AnchorShare(anchor.cy, clientH))};
}

CSize AnchoredPoint(CSize anchor, CSize offset, std::int32_t clientW, std::int32_t clientH) {
    return CSize{Narrow(std::int64_t{AnchorShare(anchor.cx, clientW)} + offset.cx),
                 Narrow(std::int64_t{AnchorShare(anchor.cy, clientH)} + offset.cy)};
}

RECT PlaceSizeGrip(const RECT& clientRect, CSize gripSize) {
    return RECT{clientRect.right - gripSize.cx, clientRect.bottom - gripSize.cy, clientRect.right,
                clientRect.bottom};
}

}  // namespace wardlyn

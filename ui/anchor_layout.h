#pragma once

// The arithmetic of the resizable dialog: where a registered control goes for
// a given client size. Plain values only, so the dialog (Qt) and the tests
// share one implementation.

#include <cstdint>
#include <string_view>

#include "platform/windows_vocabulary.h"

namespace wardlyn {

// Anchors: percentages of the client width (cx) and height (cy).
inline constexpr CSize ANCHOR_TOP_LEFT{0, 0};
inline constexpr CSize ANCHOR_TOP_CENTER{50, 0};
inline constexpr CSize ANCHOR_TOP_RIGHT{100, 0};
inline constexpr CSize ANCHOR_MIDDLE_LEFT{0, 50};
inline constexpr CSize ANCHOR_MIDDLE_CENTER{50, 50};
inline constexpr CSize ANCHOR_MIDDLE_RIGHT{100, 50};
inline constexpr CSize ANCHOR_BOTTOM_LEFT{0, 100};
inline constexpr CSize ANCHOR_BOTTOM_CENTER{50, 100};
inline constexpr CSize ANCHOR_BOTTOM_RIGHT{100, 100};
// As a second anchor: the first one repeated, so the control keeps its size.
inline constexpr CSize ANCHOR_NONE{-1, -1};

// How a control is treated, read from its window class and style once, when
// it is registered.
struct AnchorClassification {
    bool bAddClipSiblings = false;  // write the style back with WS_CLIPSIBLINGS
    bool bHorzScrollFix = false;    // a list box: keep its horizontal scroll in range
    bool bRepaintNow = false;       // a text static: move and repaint at once, not in the batch

    friend bool operator==(const AnchorClassification&, const AnchorClassification&) = default;
};

// The class name compares without regard to case ("Button" is "BUTTON").
AnchorClassification ClassifyAnchorControl(std::string_view className, std::uint32_t style);

// One registered control. Handle is whatever the dialog uses to find the
// control again (a widget pointer in the Qt dialog); the layout never reads it.
template <class Handle>
struct AnchorEntry {
    Handle hWnd{};
    bool bHorzScrollFix = false;
    bool bRepaintNow = false;
    CSize anchorTopLeft;
    CSize offsetTopLeft;
    CSize anchorBottomRight;
    CSize offsetBottomRight;
};

// percent × extent / 100, truncated toward zero as signed integer division
// does (so -150.5 gives -150, not -151).
std::int32_t AnchorShare(std::int32_t percent, std::int32_t extent);

// ANCHOR_NONE (both halves) as the second anchor stands for the first.
CSize ResolveSecondAnchor(CSize first, CSize second);

// The edge point minus the anchor's share of the client size.
CSize AnchorOffset(CSize anchor, std::int32_t x, std::int32_t y, std::int32_t clientW,
                   std::int32_t clientH);

// The anchor's share of the client size plus the stored offset.
CSize AnchoredPoint(CSize anchor, CSize offset, std::int32_t clientW, std::int32_t clientH);

// The record of a registration against the client size of that moment;
// controlRect is the control's rectangle in client coordinates.
template <class Handle>
AnchorEntry<Handle> MakeAnchorEntry(Handle control, const AnchorClassification& classification,
                                    CSize first, CSize second, std::int32_t clientW,
                                    std::int32_t clientH, const RECT& controlRect) {
    const CSize resolved = ResolveSecondAnchor(first, second);
    return AnchorEntry<Handle>{
        .hWnd = control,
        .bHorzScrollFix = classification.bHorzScrollFix,
        .bRepaintNow = classification.bRepaintNow,
        .anchorTopLeft = first,
        .offsetTopLeft = AnchorOffset(first, controlRect.left, controlRect.top, clientW, clientH),
        .anchorBottomRight = resolved,
        .offsetBottomRight =
            AnchorOffset(resolved, controlRect.right, controlRect.bottom, clientW, clientH),
    };
}

// Where the control belongs at this client size. It depends on nothing but
// the entry and the size, so resizing never accumulates rounding errors.
template <class Handle>
RECT LayoutRect(const AnchorEntry<Handle>& entry, std::int32_t clientW, std::int32_t clientH) {
    const CSize topLeft = AnchoredPoint(entry.anchorTopLeft, entry.offsetTopLeft, clientW, clientH);
    const CSize bottomRight =
        AnchoredPoint(entry.anchorBottomRight, entry.offsetBottomRight, clientW, clientH);
    return RECT{topLeft.cx, topLeft.cy, bottomRight.cx, bottomRight.cy};
}

// The size grip's square in the bottom-right corner of the client rectangle.
RECT PlaceSizeGrip(const RECT& clientRect, CSize gripSize);

}  // namespace wardlyn

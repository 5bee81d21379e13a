// The window's pictures and colours of each state, and its one-line label:
// every state's tray picture differs from every other's at every size a tray
// host draws (and at those it is sent over D-Bus), the state line's colour
// is readable on light and dark windows, and the label never shows half a
// glyph.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/state_icon.h"
#include "app/state_view.h"
#include "res/mainframe_icon.h"
#include "ui/elided_label.h"

namespace wardlyn {
namespace {

constexpr StateKind kKinds[] = {StateKind::Protected, StateKind::NotProtected,
                                StateKind::UnderAttack, StateKind::Conflict};

QImage Picture(const QIcon& icon, int size) {
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels that differ by more than an eye misses: a mark, not a rounding.
int VisiblyDifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            const int distance =
                std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                          std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
            if (distance > 64) ++count;
        }
    }
    return count;
}

// A tenth of the picture at least, so a host that scales it down still shows it.
void ExpectAllDiffer(const std::vector<QImage>& images, int size, const char* where) {
    for (std::size_t a = 0; a < images.size(); ++a) {
        for (std::size_t b = a + 1; b < images.size(); ++b) {
            EXPECT_GE(VisiblyDifferentPixels(images[a], images[b]), size * size / 10)
                << where << " at " << size << " px: kinds " << a << " and " << b;
        }
    }
}

// Sizes panels draw (16 to 64), and what QIcon gives between and above them.
TEST(StateIconSizesTest, EveryStateLooksDifferentAtEverySizeAHostDraws) {
    const QIcon base = LoadMainFrameIcon();
    std::vector<QIcon> icons;
    for (const StateKind kind : kKinds) icons.push_back(StateIcon(base, kind));
    for (const int size : {16, 20, 22, 24, 26, 30, 32, 40, 48, 56, 64, 96, 128}) {
        std::vector<QImage> images;
        for (const QIcon& icon : icons) images.push_back(Picture(icon, size));
        ExpectAllDiffer(images, std::min(size, 64), "QIcon::pixmap");
    }
}

// What Qt's StatusNotifierItem sends as IconPixmap: the icon's own sizes up
// to 64 px, each picture as the icon gives it. A host draws one of these,
// scaled; Xfce's panel takes the 32 px one.
TEST(StateIconSizesTest, EveryStateSendsItsOwnPicturesToAStatusNotifierHost) {
    const QIcon base = LoadMainFrameIcon();
    std::vector<QIcon> icons;
    for (const StateKind kind : kKinds) icons.push_back(StateIcon(base, kind));
    const QList<QSize> sizes = icons.front().availableSizes();
    std::vector<int> sent;
    for (const QSize& size : sizes) {
        if (std::max(size.width(), size.height()) <= 64) sent.push_back(size.width());
    }
    EXPECT_THAT(sent, ::testing::IsSupersetOf({16, 22, 24, 32, 48, 64}));
    for (const QIcon& icon : icons) EXPECT_EQ(icon.availableSizes(), sizes);
    for (const int size : sent) {
        std::vector<QImage> images;
        for (const QIcon& icon : icons) {
            images.push_back(Picture(icon, size));
            EXPECT_EQ(images.back().size(), QSize(size, size));
        }
        ExpectAllDiffer(images, size, "IconPixmap");
    }
}

double Luminance(const QColor& colour) {
    const auto channel = [](double c) {
        c /= 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

double Contrast(const QColor& a, const QColor& b) {
    const double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Each colour on light and dark windows, as Debian's themes paint them.
TEST(StateTextColourTest, ReadableOnLightAndDarkWindows) {
    for (const QColor window :
         {QColor(255, 255, 255), QColor(0xef, 0xef, 0xef), QColor(0xf6, 0xf5, 0xf4),
          QColor(0x35, 0x35, 0x35), QColor(0x24, 0x24, 0x24), QColor(0, 0, 0)}) {
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        std::vector<QColor> colours;
        for (const StateKind kind : kKinds) {
            const QColor colour = StateTextColour(kind, palette);
            if (kind == StateKind::NotProtected) {
                EXPECT_FALSE(colour.isValid()) << "the palette's own text colour";
                continue;
            }
            ASSERT_TRUE(colour.isValid());
            EXPECT_GE(Contrast(colour, window), 4.5)
                << colour.name().toStdString() << " on " << window.name().toStdString();
            colours.push_back(colour);
        }
        EXPECT_NE(colours[0], colours[1]);
        EXPECT_NE(colours[1], colours[2]);
        EXPECT_NE(colours[0], colours[2]);
    }
}

// The text stays whole; what is painted fits the width or ends in "…".
TEST(ElidedLabelTest, FitsOrEndsInAnEllipsisAtEveryWidth) {
    const char* texts[] = {
        "网关已保护: 192.0.2.1 绑定到 02:00:5e:00:02:01",
        "正在阻挡ARP欺骗: 02:ba:d0:ba:d0:66 冒充网关 192.168.100.254 (已拦截 190 个伪造应答); "
        "网关已保护: 192.168.100.254 绑定到 02:00:5e:00:02:01 (wardlyn 服务)",
    };
    for (const char* text : texts) {
        CElidedLabel label(QString::fromUtf8(text));
        const QString whole = QString::fromUtf8(text);
        for (const int width : {40, 120, 426, 600, 2000}) {
            label.resize(width, 20);
            const QString shown = label.ShownText();
            EXPECT_EQ(label.text(), whole);
            EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width())
                << width;
            if (shown != whole) {
                ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << width;
                EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << width;
            }
        }
        label.resize(4000, 20);
        EXPECT_EQ(label.ShownText(), whole) << "a wide label shows it all";
    }
}

}  // namespace
}  // namespace wardlyn

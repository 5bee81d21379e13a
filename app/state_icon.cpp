#include "app/state_icon.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

#include <algorithm>

namespace wardlyn {

namespace {

void MakeGrey(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            const int grey = qGray(colour.rgb());
            image.setPixelColor(x, y, QColor(grey, grey, grey, colour.alpha()));
        }
    }
}

// A mark in the lower right quarter: a red dot for an attack, an amber
// triangle (another shape, not only another colour) for a question.
void DrawMark(QImage& image, StateKind kind) {
    const int size = image.width();
    const int mark = size / 2;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (kind == StateKind::UnderAttack) {
        painter.setBrush(QColor(220, 0, 0));
        painter.drawEllipse(size - mark, size - mark, mark, mark);
        return;
    }
    const double left = size - mark, top = size - mark, right = size, bottom = size;
    painter.setBrush(QColor(255, 176, 0));
    painter.drawPolygon(QPolygonF(
        {QPointF((left + right) / 2, top), QPointF(right, bottom), QPointF(left, bottom)}));
    // The exclamation mark's stroke, dark on the amber.
    painter.setBrush(QColor(40, 40, 40));
    const double stroke = std::max(1.0, mark / 8.0);
    const double middle = (left + right) / 2;
    painter.drawRect(QRectF(middle - stroke / 2, top + mark * 0.35, stroke, mark * 0.35));
    painter.drawRect(QRectF(middle - stroke / 2, top + mark * 0.78, stroke, stroke));
}

}  // namespace

QColor StateTextColour(StateKind kind, const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    switch (kind) {
        case StateKind::Protected:
            return dark ? QColor(0x6c, 0xd4, 0x86) : QColor(0x1a, 0x6e, 0x2e);
        case StateKind::UnderAttack:
            return dark ? QColor(0xff, 0x8a, 0x80) : QColor(0xb7, 0x1c, 0x1c);
        case StateKind::Conflict:
            return dark ? QColor(0xff, 0xc8, 0x57) : QColor(0x8a, 0x52, 0x00);
        case StateKind::NotProtected:
            break;
    }
    return {};
}

QIcon StateIcon(const QIcon& base, StateKind kind) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        // An icon never gives more than its largest picture: a tray that asks
        // for 48 or 64 pixels gets the picture scaled up, with a mark of its size.
        QImage image = base.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.width() != size) {
            image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        if (kind == StateKind::NotProtected) {
            MakeGrey(image);
        } else if (kind != StateKind::Protected) {
            DrawMark(image, kind);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace wardlyn

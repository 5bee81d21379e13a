#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace wardlyn {

CElidedLabel::CElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(false);
}

QString CElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// Painted as QLabel paints a plain text, in the palette's colour for the
// label's role, so a colour given to the label shows.
void CElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(),
                          static_cast<int>(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

}  // namespace wardlyn

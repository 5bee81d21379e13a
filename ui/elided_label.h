#pragma once

// A one-line static text that never shows half a glyph: what does not fit
// the label's width ends in "…", at every width the window is given. Its
// text stays whole (for the tooltip, a screen reader and anyone who asks);
// only the painting is shortened.

#include <QLabel>
#include <QString>

class QPaintEvent;

namespace wardlyn {

class CElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit CElidedLabel(const QString& text, QWidget* parent = nullptr);

    // What is painted at the label's width now: the text, or its start and "…".
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace wardlyn

#include "ui/skin_link.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QColor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace wardlyn {

namespace {

// The shell's results up to this value are errors.
constexpr unsigned kLastShellError = 32;
// Styles above SS_RIGHT in the low byte (icons, SS_NOPREFIX, ...) keep the
// parent's colours and font.
constexpr std::uint32_t kLastLinkStyle = 2;

// The hand cursor is shared by every label of the process and loaded at most
// once: after a failed attempt no label tries again. It is never released.
struct SharedHandCursor {
    QCursor* cursor = nullptr;
    bool loadTried = false;
    CSkinLink::HandCursorLoader load = &CSkinLink::LoadPlatformHandCursor;
};

// To a screen reader the label is a link: its text is the name, its target
// the description, and its one action presses it.
class SkinLinkAccessible : public QAccessibleWidget {
public:
    explicit SkinLinkAccessible(CSkinLink* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && Link()->accessibleName().isEmpty()) return Link()->text();
        if (kind == QAccessible::Description && Link()->accessibleDescription().isEmpty()) {
            return QString::fromStdString(Link()->GetLinkTarget());
        }
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            Link()->Press();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    CSkinLink* Link() const { return static_cast<CSkinLink*>(widget()); }
};

QAccessibleInterface* SkinLinkAccessibleFactory(const QString&, QObject* object) {
    auto* link = qobject_cast<CSkinLink*>(object);
    return link != nullptr ? new SkinLinkAccessible(link) : nullptr;
}

SharedHandCursor& HandCursor() {
    static SharedHandCursor shared;
    return shared;
}

std::string NoStringResource(int) {
    return {};
}

QColor ToQColor(COLORREF color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

}  // namespace

CLinkTarget::CLinkTarget(const char* target) : m_strTarget(target != nullptr ? target : "") {}

CSkinLink::CSkinLink(const char* linkText, bool autoDelete, ILinkOpener& opener, QWidget* parent)
    : QLabel(parent),
      CLinkTarget(linkText),
      m_bAutoDelete(autoDelete),
      m_opener(opener),
      m_loadString(&NoStringResource),
      m_beep(&QApplication::beep) {
    setObjectName(QStringLiteral("skinLink"));
    // A static shows its text as it is: no rich text, no links of QLabel's own.
    setTextFormat(Qt::PlainText);
    // Drawn on the parent's background.
    setAutoFillBackground(false);
    // Every move over the label is a cursor request, as it is for a window.
    setMouseTracking(true);
    setAttribute(Qt::WA_DeleteOnClose, autoDelete);
    // Reached by Tab and pressed with Return or Space, as a link is.
    setFocusPolicy(Qt::StrongFocus);
    static const bool accessible = [] {
        QAccessible::installFactory(&SkinLinkAccessibleFactory);
        return true;
    }();
    (void)accessible;
}

CSkinLink::~CSkinLink() = default;

void CSkinLink::SetLinkTarget(const char* text) {
    m_strTarget = text != nullptr ? text : "";
}

unsigned CSkinLink::Open() {
    if (m_strTarget.empty()) return 0;
    return m_opener.Open(m_strTarget) ? kOpenAccepted : kOpenRefused;
}

void CSkinLink::SetStyle(std::uint32_t style) {
    m_dwStyle = style;
    update();
}

void CSkinLink::SetHandCursorLoader(HandCursorLoader loader) {
    SharedHandCursor& shared = HandCursor();
    delete shared.cursor;
    shared = SharedHandCursor{};
    if (loader != nullptr) shared.load = loader;
}

std::optional<QCursor> CSkinLink::LoadPlatformHandCursor() {
    return QCursor(Qt::PointingHandCursor);
}

bool CSkinLink::DrawsAsLink() const {
    return (m_dwStyle & 0xFF) <= kLastLinkStyle;
}

void CSkinLink::paintEvent(QPaintEvent* event) {
    if (!DrawsAsLink()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    CtlColor(painter);
    int flags = static_cast<int>(alignment().toInt());
    if (wordWrap()) flags |= Qt::TextWordWrap;
    painter.drawText(contentsRect(), flags, text());
    if (hasFocus()) {
        // The keyboard's place, as the style draws it around a focused link.
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

// The colours and font of a link; no background of its own.
void CSkinLink::CtlColor(QPainter& painter) {
    if (!m_fontUnderline) {
        // Made once: later font changes of the label are not followed.
        QFont underlined = font();
        underlined.setUnderline(true);
        m_fontUnderline = underlined;
    }
    painter.setFont(*m_fontUnderline);
    painter.setPen(ToQColor(m_crText));
    painter.setBackgroundMode(Qt::TransparentMode);
}

void CSkinLink::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    OnLButtonDown();
    event->accept();
}

void CSkinLink::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            Press();
            event->accept();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}

void CSkinLink::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is not a press of its own to a
    // static, so it opens nothing; Qt's default would press again.
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
}

void CSkinLink::mouseMoveEvent(QMouseEvent* event) {
    OnSetCursor();
    QLabel::mouseMoveEvent(event);
}

void CSkinLink::enterEvent(QEnterEvent* event) {
    OnSetCursor();
    QLabel::enterEvent(event);
}

void CSkinLink::OnLButtonDown() {
    if (m_strTarget.empty()) m_strTarget = FindTargetText();
    if (m_strTarget.empty()) return;
    if (Open() <= kLastShellError) {
        m_beep();
        return;
    }
    m_crText = kVisitedColor;
    update();
}

std::string CSkinLink::FindTargetText() const {
    std::string found = m_loadString(m_nID);
    if (!found.empty()) return found;
    return text().toStdString();
}

bool CSkinLink::OnSetCursor() {
    SharedHandCursor& shared = HandCursor();
    if (shared.cursor == nullptr && !shared.loadTried) {
        shared.loadTried = true;
        if (std::optional<QCursor> loaded = shared.load()) shared.cursor = new QCursor(*loaded);
    }
    if (shared.cursor == nullptr) return false;
    // Every move asks; the widget keeps the cursor once it has it.
    if (!testAttribute(Qt::WA_SetCursor)) setCursor(*shared.cursor);
    return true;
}

}  // namespace wardlyn

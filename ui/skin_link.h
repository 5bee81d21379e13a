#pragma once

// A static text turned into a hyperlink: underlined blue text on the
// parent's background, a hand pointer over it, and a press of the left button
// opens the link target; once the desktop has accepted it the text is purple.

#include <QCursor>
#include <QFont>
#include <QLabel>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/windows_vocabulary.h"
#include "ui/link_opener.h"

class QEnterEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;

namespace wardlyn {

// Holds a link target and knows how to open it.
class CLinkTarget {
public:
    // A null text is an empty target.
    explicit CLinkTarget(const char* target);
    virtual ~CLinkTarget() = default;

    CLinkTarget(const CLinkTarget&) = delete;
    CLinkTarget& operator=(const CLinkTarget&) = delete;

    // As the shell answers: above 32 the target was opened, 32 or less it was
    // refused; 0 without trying for an empty target.
    virtual unsigned Open() = 0;

    const std::string& GetLinkTarget() const { return m_strTarget; }

protected:
    std::string m_strTarget;
};

// Ownership: with auto-delete the label belongs to its widget tree and goes
// when its widget goes: its Qt parent deletes it, and a label without a parent
// deletes itself when closed (Qt::WA_DeleteOnClose). It never deletes itself
// in any other way, so the parent's delete is the only one. Without
// auto-delete the creator owns it, and must destroy it before a parent
// deletes its children: a by-value member of the parent's own class (the main
// dialog's case) is destroyed first by construction.
class CSkinLink : public QLabel, public CLinkTarget {
    Q_OBJECT

public:
    // What Open() reports for the opener's answer: any value above 32 means
    // success to the caller; 2 is the shell's "file not found".
    static constexpr unsigned kOpenAccepted = 42;
    static constexpr unsigned kOpenRefused = 2;

    static constexpr COLORREF kUnvisitedColor = RGB(0, 0, 255);
    static constexpr COLORREF kVisitedColor = RGB(128, 0, 128);

    // The hand cursor, or nothing when the platform has none.
    using HandCursorLoader = std::optional<QCursor> (*)();
    // The program's string with this id, empty when there is none.
    using StringLoader = std::function<std::string(int id)>;

    // linkText may be null. The opener must outlive the label.
    CSkinLink(const char* linkText, bool autoDelete, ILinkOpener& opener,
              QWidget* parent = nullptr);
    ~CSkinLink() override;

    void SetLinkTarget(const char* text);
    unsigned Open() override;
    // What a press of the left button does; the keyboard and assistive
    // technology press the link this way.
    void Press() { OnLButtonDown(); }

    // What the dialog knows of the control: its id (for the string lookup)
    // and its window style (whose low byte decides the colours).
    void SetDlgCtrlID(int id) { m_nID = id; }
    void SetStyle(std::uint32_t style);
    std::uint32_t GetStyle() const { return m_dwStyle; }

    COLORREF GetTextColor() const { return m_crText; }
    const std::optional<QFont>& GetUnderlineFont() const { return m_fontUnderline; }
    bool IsAutoDelete() const { return m_bAutoDelete; }

    // Where a target comes from when none was given. The program has no
    // string table, so by default there is never such a string.
    void SetStringLoader(StringLoader loader) { m_loadString = std::move(loader); }
    // The sound of a refused link; QApplication::beep by default.
    void SetBeep(std::function<void()> beep) { m_beep = std::move(beep); }

    // Replaces how the shared hand cursor is found (null: the platform's
    // pointing hand) and forgets any earlier attempt, so the next cursor
    // request over any label loads again.
    static void SetHandCursorLoader(HandCursorLoader loader);
    static std::optional<QCursor> LoadPlatformHandCursor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    bool DrawsAsLink() const;
    void CtlColor(QPainter& painter);
    void OnLButtonDown();
    bool OnSetCursor();
    std::string FindTargetText() const;

    COLORREF m_crText = kUnvisitedColor;
    std::optional<QFont> m_fontUnderline;
    bool m_bAutoDelete;
    ILinkOpener& m_opener;
    StringLoader m_loadString;
    std::function<void()> m_beep;
    int m_nID = 0;
    std::uint32_t m_dwStyle = 0;
};

}  // namespace wardlyn

#pragma once

// A dialog on Qt Widgets that behaves as the program's dialogs expect: built
// from a template in dialog units, OnInitDialog before it shows, Enter as
// IDOK and Esc / the close box / a close request as IDCANCEL, minimising
// reported to OnSysCommand, window timers that keep firing while a message
// box is open, and commands dispatched by id.

#include <QDialog>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/dialog_template.h"
#include "platform/message_box.h"
#include "platform/window_handle.h"
#include "platform/windows_vocabulary.h"

class QEventLoop;
class QTimer;

namespace wardlyn {

// One entry of a dialog's command map: a control or menu id and its handler.
template <class Dialog>
struct CommandEntry {
    int id;
    void (Dialog::*handler)();
};

// A control's text as a screen reader should say it: without the mnemonic,
// whether "(&P)" after a CJK label or an "&" inside the text ("&&" stays "&").
std::string WithoutMnemonic(std::string_view text);

class CDialog : public QDialog, public IWindow {
public:
    // The template must outlive the dialog; the program's live as long as it.
    explicit CDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~CDialog() override;

    // Builds the dialog, runs OnInitDialog, shows it and runs its loop until
    // EndDialog; returns EndDialog's result.
    int DoModal();
    void EndDialog(int result);
    // Builds the dialog, runs OnInitDialog and shows it without a loop of
    // its own. True: with its template at hand the window always comes to be.
    bool CreateModeless();
    // True once EndDialog was called; its result.
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }

    QWidget* GetDlgItem(int id) const;
    // The window class and style of a control made from the template, as
    // GetClassName and GetWindowLong(GWL_STYLE) give them; empty / 0 for
    // other widgets.
    std::string GetClassName(const QWidget* control) const;
    std::uint32_t GetStyle(const QWidget* control) const;
    void SetStyle(const QWidget* control, std::uint32_t style);

    // A window timer: OnTimer(id) every period until KillTimer. Setting an id
    // again restarts it with the new period.
    void SetTimer(unsigned id, unsigned periodMs);
    void KillTimer(unsigned id);
    bool HasTimer(unsigned id) const { return m_timers.contains(id); }

    int MessageBox(const char* text, const char* caption, unsigned type);
    // The open message boxes above this dialog; or ended, each answering IDCANCEL.
    void RaiseMessageBoxes();
    void EndMessageBoxes();
    void SetMessageBoxes(IMessageBoxes& boxes) { m_boxes = &boxes; }

    // Pixels of a length in dialog units, from the dialog font's metrics.
    int DialogUnitsToPixelsX(int units) const;
    int DialogUnitsToPixelsY(int units) const;

    // IWindow
    LRESULT SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    void SetForegroundWindow() override;
    // Shows the window in its restored size and place, also when it was
    // hidden or minimised before.
    void ShowRestored();
    bool IsWindow() const override { return m_created && !m_destroyed; }

protected:
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(1); }
    virtual void OnCancel() { EndDialog(2); }
    virtual void OnTimer(unsigned) {}
    // SC_MINIMIZE and the other system commands; the default minimises.
    virtual void OnSysCommand(unsigned id);
    virtual void OnDestroy();
    // A command by id: the derived dialog's map, then IDOK and IDCANCEL.
    virtual bool OnCommand(int id);
    // Messages that are neither commands nor close requests.
    virtual LRESULT OnMessage(unsigned message, WPARAM wParam, LPARAM lParam);
    // Makes the widget of one template control; derived dialogs may put their
    // own class in place of the default one.
    virtual QWidget* CreateControl(const ControlTemplate& control);

    template <class Dialog>
    bool Dispatch(std::span<const CommandEntry<Dialog>> map, int id) {
        for (const CommandEntry<Dialog>& entry : map) {
            if (entry.id == id) {
                (static_cast<Dialog*>(this)->*entry.handler)();
                return true;
            }
        }
        return false;
    }

    // Qt's routes into the dialog, all sent to the handlers above.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void accept() override;
    void reject() override;
    void done(int result) override;

private:
    void Create();
    void Initialize();
    bool HiddenDuringInit() const;
    void CreateControls();
    QRect PixelRect(int x, int y, int cx, int cy) const;

    const DialogTemplate& m_template;
    std::map<int, QWidget*> m_items;
    struct ControlInfo {
        const ControlTemplate* source;
        std::uint32_t style;
    };
    std::map<const QWidget*, ControlInfo> m_controls;
    std::map<unsigned, std::unique_ptr<QTimer>> m_timers;
    IMessageBoxes* m_boxes = nullptr;
    QEventLoop* m_loop = nullptr;
    int m_baseUnitX = 0;
    int m_baseUnitY = 0;
    bool m_created = false;
    bool m_destroyed = false;
    bool m_ended = false;
    bool m_minimizing = false;
    bool m_wasMinimized = false;
    bool m_minimizedItself = false;
    int m_result = 0;
};

}  // namespace wardlyn

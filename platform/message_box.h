#pragma once

// Message boxes as the dialogs ask for them, behind an interface so that
// tests can answer them.

#include "platform/windows_vocabulary.h"

class QWidget;

namespace wardlyn {

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Shows a modal box owned by owner (may be null) and returns IDOK or
    // IDCANCEL. Timers keep firing while it is open.
    virtual int Show(QWidget* owner, const char* text, const char* caption, unsigned type) = 0;
    // Brings the open boxes above their owners and gives them the keyboard:
    // a window shown again must not cover the box that holds it.
    virtual void RaiseOpen() {}
    // Ends every open box as if it was cancelled (IDCANCEL, whatever its
    // buttons): the program is ending, and each box's loop must let it.
    virtual void EndOpen() {}
};

// The real boxes (QMessageBox), with the Chinese standard button texts.
IMessageBoxes& QtMessageBoxes();

}  // namespace wardlyn

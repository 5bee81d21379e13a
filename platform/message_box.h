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
};

// The real boxes (QMessageBox), with the Chinese standard button texts.
IMessageBoxes& QtMessageBoxes();

}  // namespace wardlyn

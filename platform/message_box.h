#pragma once

// Message boxes as the dialogs ask for them, behind an interface so that
// tests can answer them.

class QWidget;

namespace wardlyn {

inline constexpr unsigned MB_OK = 0x00000000;
inline constexpr unsigned MB_OKCANCEL = 0x00000001;
inline constexpr unsigned MB_ICONERROR = 0x00000010;
inline constexpr unsigned MB_ICONWARNING = 0x00000030;
inline constexpr unsigned MB_ICONINFORMATION = 0x00000040;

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

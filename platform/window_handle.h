#pragma once

// What one part of the program may do with another's window: the calls that
// go through a window handle. Dialogs implement it; tests record it.

#include "platform/windows_vocabulary.h"

namespace wardlyn {

class IWindow {
public:
    virtual ~IWindow() = default;

    // Delivers a message at once and returns the handler's result. A
    // WM_COMMAND carries the command id in the low word of wParam.
    virtual LRESULT SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) = 0;
    // Raises the window above others and gives it the input focus.
    virtual void SetForegroundWindow() = 0;
    // False once the window is gone.
    virtual bool IsWindow() const = 0;
};

using HWND = IWindow*;

}  // namespace wardlyn

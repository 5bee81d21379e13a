#pragma once

// What one part of the program may do with another's window: the calls that
// go through a window handle. Dialogs implement it; tests record it.

#include <cstdint>

namespace wardlyn {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_COMMAND = 0x0111;
inline constexpr unsigned WM_LBUTTONDOWN = 0x0201;
inline constexpr unsigned WM_LBUTTONUP = 0x0202;
inline constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
inline constexpr unsigned WM_RBUTTONDOWN = 0x0204;
inline constexpr unsigned WM_RBUTTONUP = 0x0205;
inline constexpr unsigned WM_MOUSEMOVE = 0x0200;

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

inline unsigned LOWORD(std::uintmax_t value) { return static_cast<unsigned>(value & 0xffff); }

}  // namespace wardlyn

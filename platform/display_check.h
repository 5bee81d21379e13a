#pragma once

// A window mode without a display ends with one clear line and a non-zero
// status. Qt itself would abort (and leave a core dump) when it cannot
// initialise a platform: no DISPLAY on a server or in an ssh session, or a
// display that cannot be opened.

#include <QtGlobal>

#include <string>
#include <vector>

namespace wardlyn {

inline constexpr int kNoDisplayStatus = 1;

// What the user is told: no display, and how to protect without a window.
const char* NoDisplayMessage();

// False when the environment names no display for the platform Qt will pick
// (xcb or wayland, the default). Other platforms (offscreen, vnc, ...) are
// Qt's own affair: true.
bool DisplayNamed();

// For the construction of the application object only: a failure to start
// the platform prints which plugin failed and Qt's reasons
// (PlatformFailureMessage) and ends the process with kNoDisplayStatus
// instead of aborting. Qt's other messages during that time
// are held and passed on when the guard is released.
class DisplayStartGuard {
public:
    DisplayStartGuard();
    ~DisplayStartGuard();  // releases
    DisplayStartGuard(const DisplayStartGuard&) = delete;
    DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;

    void Release();

private:
    QtMessageHandler m_previous = nullptr;
    bool m_active = true;
};

}  // namespace wardlyn

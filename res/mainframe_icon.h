#pragma once

#include <QIcon>

namespace wardlyn {

// The application icon (IDR_MAINFRAME): window, tray and task bar.
QIcon LoadMainFrameIcon();

}  // namespace wardlyn

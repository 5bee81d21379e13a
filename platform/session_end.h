#pragma once

// The ways a desktop program is told to end without its own exit command:
// SIGTERM (logout under systemd, `kill`), SIGHUP (the terminal or the session
// went away), SIGINT, SIGQUIT (Ctrl-backslash in its terminal), and the
// session manager's request to quit (a Quit event to the application). Each
// becomes one call from the Qt event loop, where the program can end as it
// would for the user.
//
// A signal handler may do next to nothing, so it only writes the signal's
// number into a pipe; the loop reads it and makes the call.

#include <QObject>

#include <functional>
#include <string>

#include "platform/posix/unique_fd.h"

class QSocketNotifier;

namespace wardlyn {

class SessionEnd : public QObject {
public:
    // 0 for the session manager's quit request, else the signal's number.
    using Handler = std::function<void(int signal)>;

    // One object at a time: the signal handlers write to this object's pipe.
    // Needs the QCoreApplication, whose Quit events it takes.
    explicit SessionEnd(Handler handler);
    // Puts the default actions of the signals back.
    ~SessionEnd() override;

    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    // Empty when the signals are caught; else what failed ("pipe2: ...").
    const std::string& Error() const { return m_error; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSignalPipeReadable();

    Handler m_handler;
    UniqueFd m_read;
    UniqueFd m_write;
    QSocketNotifier* m_notifier = nullptr;  // a child of this object
    std::string m_error;
};

}  // namespace wardlyn

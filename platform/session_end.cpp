#include "platform/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>

namespace wardlyn {

namespace {

constexpr std::array kEndingSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The write end of the live object's pipe, -1 when there is none: a signal
// handler has no other way to reach it.
volatile sig_atomic_t g_signalPipe = -1;

void WriteSignalNumber(int signal) {
    const int savedErrno = errno;
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds signals that the loop has yet to read.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe, &number, 1);
    errno = savedErrno;
}

void SetSignalAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

SessionEnd::SessionEnd(Handler handler) : m_handler(std::move(handler)) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    m_read = UniqueFd(ends[0]);
    m_write = UniqueFd(ends[1]);
    m_notifier = new QSocketNotifier(m_read.Get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionEnd::OnSignalPipeReadable);
    g_signalPipe = m_write.Get();
    SetSignalAction(&WriteSignalNumber);
}

SessionEnd::~SessionEnd() {
    if (m_write.Valid()) {
        SetSignalAction(SIG_DFL);
        g_signalPipe = -1;
    }
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
    // Taken here: Qt's own handling would first ask every window to close,
    // which a window that hides to the tray refuses.
    m_handler(0);
    return true;
}

void SessionEnd::OnSignalPipeReadable() {
    unsigned char number = 0;
    while (::read(m_read.Get(), &number, 1) == 1) m_handler(number);
}

}  // namespace wardlyn

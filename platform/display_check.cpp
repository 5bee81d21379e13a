#include "platform/display_check.h"

#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <cstdio>

#include "platform/platform_failure.h"

namespace wardlyn {

namespace {

// The messages held while the guard is active, formatted as Qt would print them.
std::vector<std::string>& HeldMessages() {
    static std::vector<std::string> held;
    return held;
}

void HoldOrFail(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    HeldMessages().push_back(qFormatLogMessage(type, context, text).toStdString());
    if (type == QtFatalMsg) {
        // The platform could not start: Qt would abort after this message.
        // A display was named (else the window would not have tried), so
        // what failed is a plugin: say which, with Qt's own reasons.
        std::fputs(PlatformFailureMessage(HeldMessages()).c_str(), stderr);
        std::fflush(stderr);
        ::_exit(kNoDisplayStatus);
    }
}

}  // namespace

const char* NoDisplayMessage() {
    return "wardlyn: no display was found; `wardlyn --headless` protects the gateway "
           "without a window.\n";
}

bool DisplayNamed() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) {
        return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

DisplayStartGuard::DisplayStartGuard() : m_previous(qInstallMessageHandler(&HoldOrFail)) {}

DisplayStartGuard::~DisplayStartGuard() {
    Release();
}

void DisplayStartGuard::Release() {
    if (!m_active) return;
    m_active = false;
    qInstallMessageHandler(m_previous);
    for (const std::string& message : HeldMessages()) std::fprintf(stderr, "%s\n", message.c_str());
    HeldMessages().clear();
}

}  // namespace wardlyn

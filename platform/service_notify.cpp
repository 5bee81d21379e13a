#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace wardlyn {

namespace {

// A status line ends at its first line break: the protocol is one
// assignment a line.
std::string OneLine(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

void NotifyServiceReady(std::string_view status) {
    (void)::sd_notify(0, ("READY=1\nSTATUS=" + OneLine(status)).c_str());
}

void NotifyServiceStatus(std::string_view status) {
    (void)::sd_notify(0, ("STATUS=" + OneLine(status)).c_str());
}

void NotifyServiceAlive() {
    (void)::sd_notify(0, "WATCHDOG=1");
}

}  // namespace wardlyn

#pragma once

// Tells systemd how the service is doing (sd_notify): READY=1 once the first
// try to protect has ended, STATUS= on every change. Outside a service with
// Type=notify there is no notification socket and these do nothing.

#include <string_view>

namespace wardlyn {

// READY=1 with the status line that says why the service is ready.
void NotifyServiceReady(std::string_view status);

// STATUS= alone.
void NotifyServiceStatus(std::string_view status);

// WATCHDOG=1: the loop is alive. Sent each tick; with WatchdogSec= a loop
// that hangs (in a netlink call, say) is killed and started again.
void NotifyServiceAlive();

}  // namespace wardlyn

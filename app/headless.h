#pragma once

#include <chrono>

#include "arp/ip_helper.h"

namespace wardlyn {

// Protects the gateway without a window: binds at start, refreshes every
// period, and unbinds and returns 0 on SIGINT or SIGTERM.
int RunHeadless(IIpHelper& ipHelper,
                std::chrono::milliseconds refreshPeriod = std::chrono::milliseconds(3000));

}  // namespace wardlyn

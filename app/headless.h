#pragma once

#include <chrono>

#include <functional>
#include <memory>

#include "arp/ip_helper.h"
#include "arp/network_event.h"

namespace wardlyn {

using EventSourceOpener = std::function<IpResult<std::unique_ptr<INetworkEvents>>()>;

// Protects the gateway without a window: binds at start, acts on the
// kernel's network events as they come, refreshes every period, and unbinds
// and returns 0 on SIGINT or SIGTERM.
int RunHeadless(IIpHelper& ipHelper, const EventSourceOpener& openEvents,
                std::chrono::milliseconds refreshPeriod = std::chrono::milliseconds(3000));

}  // namespace wardlyn

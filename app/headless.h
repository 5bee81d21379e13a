#pragma once

#include <chrono>

#include <functional>
#include <memory>
#include <string>

#include "arp/forged_answer_watch.h"
#include "arp/gateway_knowledge.h"
#include "arp/ip_helper.h"
#include "arp/network_event.h"

namespace wardlyn {

using EventSourceOpener = std::function<Result<std::unique_ptr<INetworkEvents>>()>;

// Protects the gateway without a window: binds at start, acts on the
// kernel's network events as they come, refreshes every period, and lifts
// its pins and returns 0 on SIGINT, SIGTERM, SIGHUP or SIGQUIT — unless
// leavePins: then they stay for the service's stop command, which lifts
// them, or keeps them for the next process when a restart follows.
// attackWatch, when given, counts forged answers for the pinned gateway;
// metricsFile, when not empty, keeps the state for node_exporter.
// knowledge, when given, holds the declared and remembered gateway MACs.
int RunHeadless(IIpHelper& ipHelper, const EventSourceOpener& openEvents,
                IForgedAnswerWatch* attackWatch = nullptr, const std::string& metricsFile = {},
                std::chrono::milliseconds refreshPeriod = std::chrono::milliseconds(3000),
                GatewayKnowledge* knowledge = nullptr, bool leavePins = false);

}  // namespace wardlyn

#pragma once

#include <chrono>

#include <functional>
#include <memory>
#include <string>

#include "app/guard_loop.h"
#include "arp/arp_filter.h"
#include "arp/forged_answer_watch.h"
#include "arp/gateway_knowledge.h"
#include "arp/ip_helper.h"
#include "arp/network_event.h"
#include "arp/owner_probe.h"

namespace wardlyn {

struct HeadlessOptions {
    // Counts forged answers for the pinned gateway; none: not counted.
    IForgedAnswerWatch* attackWatch = nullptr;
    // The echo that tells the pinned MAC's owner alive; none: ARP alone.
    IOwnerProbe* ownerProbe = nullptr;
    // The kernel's ARP rules beside the pins; none: the pins protect alone.
    IArpFilter* arpFilter = nullptr;
    // Keeps the state there for node_exporter; empty: nowhere.
    std::string metricsFile;
    std::chrono::milliseconds refreshPeriod{3000};
    // The declared and remembered gateway MACs; none: nothing is known.
    GatewayKnowledge* knowledge = nullptr;
    // The pins stay at the end for the service's stop command, which lifts
    // them, or keeps them for the next process when a restart follows.
    bool leavePins = false;
    // Offers the state and the window's actions on the system bus.
    bool offerBus = false;
};

// Protects the gateway without a window: binds at start, acts on the
// kernel's network events as they come, refreshes every period, and lifts
// its pins and returns 0 on SIGINT, SIGTERM, SIGHUP or SIGQUIT (unless
// leavePins).
int RunHeadless(IIpHelper& ipHelper, const EventSourceOpener& openEvents,
                const HeadlessOptions& options = {});

}  // namespace wardlyn

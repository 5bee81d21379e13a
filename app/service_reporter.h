#pragma once

// What the headless mode tells the world besides its debug lines: a
// structured journal entry for each change of protection state, the
// service's status line for systemd, and the state as a metrics file.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "app/metrics_file.h"
#include "arp/gateway_guard.h"
#include "arp/protection_keeper.h"
#include "bus/guard_status.h"

namespace wardlyn {

// The service's debug channel: standard error, where the lines that only
// say the program runs ("Init Wardlyn!", "Protect your computer!" at each
// start) reach the journal at debug priority when it is the journal's
// stream; the others keep the unit's own level. The window's debug output
// is not this one and keeps every line as it is.
GatewayGuard::DebugSink ServiceDebugSink(bool journal);

class ServiceReporter {
public:
    // metricsFile: where the metrics go, empty for nowhere. journal: whether
    // events go to the journal (standard error is the journal's stream).
    ServiceReporter(
        std::string metricsFile, bool journal, GatewayGuard::DebugSink debug,
        std::function<std::time_t()> now = [] { return std::time(nullptr); });

    // The last word in the metrics file: the service has stopped
    // (wardlyn_up 0, the state "stopped"), so that the collector reads a
    // stopped service from the file that stays, not a stale protection.
    ~ServiceReporter();
    ServiceReporter(const ServiceReporter&) = delete;
    ServiceReporter& operator=(const ServiceReporter&) = delete;

    // Writes the metrics file before the start, so that a path that cannot
    // be written stops the program instead of leaving the monitoring blind.
    // Nothing to do without a file.
    Result<void> CheckMetricsFile();
    // The keeper's event sink: counts the event and sends it to the
    // journal. True when the journal took it.
    bool OnEvent(const ProtectionEvent& event);
    // After each step of the keeper: the status line and the metrics follow
    // the state. Nothing is written while nothing changed.
    void Update(const ProtectionKeeper& keeper, const GatewayGuard& guard);

private:
    std::string m_metricsFile;
    bool m_journal;
    GatewayGuard::DebugSink m_debug;
    std::function<std::time_t()> m_now;
    ProtectionMetrics m_metrics;
    std::string m_status;
    std::string m_writtenMetrics;
    std::string m_metricsFailure;  // said once until it changes
    bool m_first = true;
};

// The protection as the bus publishes it.
bus::GuardStatus StatusOf(const ProtectionKeeper& keeper, const GatewayGuard& guard);

// The name of an interface, "" when it has none (any more).
std::string InterfaceName(std::uint32_t ifIndex);

}  // namespace wardlyn

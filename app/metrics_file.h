#pragma once

// The protection state as Prometheus text exposition, for node_exporter's
// textfile collector: no server of our own, one file that is replaced whole.

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace wardlyn {

struct ProtectionMetrics {
    // "bound", "unbound", "contested", "lifted" or "conflict"; "stopped"
    // once the service has ended.
    std::string state = "unbound";
    std::string gatewayIp;
    std::string gatewayMac;  // the pinned MAC with colons; empty without a pin
    std::string interfaceName;
    std::uint64_t repins = 0;      // after someone removed or changed the pin
    std::uint64_t linkRepins = 0;  // after the link or the adapter took it
    std::uint64_t forgedAnswers = 0;
    std::uint64_t contests = 0;   // resolutions that found the gateway contested
    std::uint64_t claimants = 0;  // MACs that claim it now (contested or in conflict)
    std::int64_t stateChangeUnixSeconds = 0;
    // The last look at the table (each tick): a hung program stops it.
    std::int64_t lastCheckUnixSeconds = 0;
    bool pinned = false;  // the gateway's pin is held (bound, or kept while contested)
    bool up = true;       // false in the file a stopping service leaves
};

// The version of this build, as wardlyn_build_info tells it.
const char* BuildVersion();

// The exposition text of the metrics.
std::string MetricsText(const ProtectionMetrics& metrics);

// Writes text to a new file beside path and renames it over path, so a
// reader sees the old file or the new one, never a part. On failure the old
// file stays.
Result<void> ReplaceMetricsFile(const std::string& path, const std::string& text);

}  // namespace wardlyn

#include "app/metrics_file.h"

#include <string_view>

#include "platform/posix/small_file.h"

namespace wardlyn {

namespace {

constexpr std::string_view kStates[] = {"bound",  "unbound",  "contested",
                                        "lifted", "conflict", "stopped"};

// A label value with the three characters the format escapes.
std::string Quoted(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '\\')
            quoted += "\\\\";
        else if (c == '"')
            quoted += "\\\"";
        else if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

// The help text goes in unescaped, so it must hold no line break, which would end the comment line
// early.
void AddFamily(std::string& text, const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n";
    text += std::string("# TYPE ") + name + " " + type + "\n";
}

}  // namespace

const char* BuildVersion() {
    return WARDLYN_BUILD_VERSION;
}

std::string MetricsText(const ProtectionMetrics& metrics) {
    std::string text;
    // A stopped service leaves its file behind saying so: node_exporter keeps
    // reading it without a scrape error, and an alert on wardlyn_up == 0
    // tells a stop from a hang (the last check's time stands still, the
    // file's node_textfile_mtime_seconds too).
    AddFamily(text, "wardlyn_up", "gauge",
              "1 while the service runs, 0 in the file that a stopped service leaves.");
    text += std::string("wardlyn_up ") + (metrics.up ? "1" : "0") + "\n";
    AddFamily(text, "wardlyn_build_info", "gauge", "The build that writes this file.");
    text += "wardlyn_build_info{version=" + Quoted(BuildVersion()) + "} 1\n";
    // The alerting gauge carries no labels: a new gateway or MAC must not
    // start a new series. Who the gateway is goes in the info series.
    AddFamily(text, "wardlyn_protected", "gauge",
              "1 while the default gateway's MAC is pinned (bound, or a pin kept while "
              "contested), else 0.");
    text += std::string("wardlyn_protected ") + (metrics.pinned ? "1" : "0") + "\n";
    if (!metrics.gatewayIp.empty()) {
        AddFamily(text, "wardlyn_gateway_info", "gauge",
                  "The default gateway, its pinned MAC (empty without a pin) and its interface.");
        text += "wardlyn_gateway_info{gateway=" + Quoted(metrics.gatewayIp) +
                ",mac=" + Quoted(metrics.gatewayMac) +
                ",interface=" + Quoted(metrics.interfaceName) + "} 1\n";
    }

    AddFamily(text, "wardlyn_state", "gauge", "The protection state: 1 for the current one.");
    for (const std::string_view state : kStates) {
        text += "wardlyn_state{state=" + Quoted(state) + "} " +
                (metrics.state == state ? "1" : "0") + "\n";
    }

    AddFamily(text, "wardlyn_claimants", "gauge",
              "MACs that claim the gateway's address while it is contested or in conflict, "
              "else 0.");
    text += "wardlyn_claimants " + std::to_string(metrics.claimants) + "\n";

    AddFamily(text, "wardlyn_repins_total", "counter",
              "Pins written back after someone removed or changed them.");
    text += "wardlyn_repins_total " + std::to_string(metrics.repins) + "\n";
    AddFamily(text, "wardlyn_link_repins_total", "counter",
              "Pins written back after the link or the adapter took them.");
    text += "wardlyn_link_repins_total " + std::to_string(metrics.linkRepins) + "\n";
    AddFamily(text, "wardlyn_forged_answers_total", "counter",
              "ARP answers for the gateway's address with another MAC, seen while pinned.");
    text += "wardlyn_forged_answers_total " + std::to_string(metrics.forgedAnswers) + "\n";
    AddFamily(text, "wardlyn_contests_total", "counter",
              "Resolutions in which more than one MAC claimed the gateway's address.");
    text += "wardlyn_contests_total " + std::to_string(metrics.contests) + "\n";
    AddFamily(text, "wardlyn_state_change_timestamp_seconds", "gauge",
              "When the protection state last changed, in seconds since the epoch.");
    text += "wardlyn_state_change_timestamp_seconds " +
            std::to_string(metrics.stateChangeUnixSeconds) + "\n";
    AddFamily(text, "wardlyn_last_check_timestamp_seconds", "gauge",
              "When the program last looked at the neighbour table, in seconds since the "
              "epoch; it stops moving when the program hangs or ends.");
    text += "wardlyn_last_check_timestamp_seconds " + std::to_string(metrics.lastCheckUnixSeconds) +
            "\n";
    return text;
}

Result<void> ReplaceMetricsFile(const std::string& path, const std::string& text) {
    // The collector may run as another user: the file is readable by all.
    return WriteFileAtomically(path, text, 0644);
}

}  // namespace wardlyn

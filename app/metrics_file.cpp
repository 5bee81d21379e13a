#include "app/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

namespace {

constexpr std::string_view kStates[] = {"bound", "unbound", "contested", "lifted"};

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

void AddFamily(std::string& text, const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n";
    text += std::string("# TYPE ") + name + " " + type + "\n";
}

Result<void> WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = RetryOnEintr([&] { return ::write(fd, text.data(), text.size()); });
        if (written <= 0) return FailErrno(errno, "write");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::string MetricsText(const ProtectionMetrics& metrics) {
    std::string text;
    AddFamily(text, "wardlyn_protected", "gauge",
              "1 while the default gateway's MAC is pinned (bound, or a pin kept while "
              "contested), else 0.");
    text += "wardlyn_protected{gateway=" + Quoted(metrics.gatewayIp) +
            ",mac=" + Quoted(metrics.gatewayMac) + ",interface=" + Quoted(metrics.interfaceName) +
            "} " + (metrics.pinned ? "1" : "0") + "\n";

    AddFamily(text, "wardlyn_state", "gauge", "The protection state: 1 for the current one.");
    for (const std::string_view state : kStates) {
        text += "wardlyn_state{state=" + Quoted(state) + "} " +
                (metrics.state == state ? "1" : "0") + "\n";
    }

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
    return text;
}

Result<void> ReplaceMetricsFile(const std::string& path, const std::string& text) {
    // The collector reads *.prom files only, so the new file's name keeps it
    // out of a scrape until the rename.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());  // a leftover of a write that died half-way
    const UniqueFd file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.Valid()) return FailErrno(errno, "create " + temporary);

    Result<void> done = WriteAll(file.Get(), text);
    // The collector may run as another user: the file is readable by all.
    if (done && ::fchmod(file.Get(), 0644) != 0) done = FailErrno(errno, "chmod");
    if (done && ::rename(temporary.c_str(), path.c_str()) != 0) {
        done = FailErrno(errno, "rename to " + path);
    }
    if (!done) ::unlink(temporary.c_str());
    return done;
}

}  // namespace wardlyn

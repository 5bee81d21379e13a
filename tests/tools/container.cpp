#include "tests/tools/container.h"

#include <sstream>

#include "tests/fixtures/test_files.h"

namespace wardlyn::lab {

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

pid_t ContainerInit(pid_t nspawn) {
    using wardlyn::testing::ReadFile;
    std::istringstream children(ReadFile("/proc/" + std::to_string(nspawn) + "/task/" +
                                         std::to_string(nspawn) + "/children"));
    for (pid_t child = 0; children >> child;) {
        if (ReadFile("/proc/" + std::to_string(child) + "/comm") == "systemd\n") return child;
    }
    return 0;
}

CommandResult InContainer(pid_t init, const std::string& command) {
    return RunShell("timeout 120 nsenter -t " + std::to_string(init) +
                    " -a env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "
                    "LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -c " +
                    ShellQuote(command) + " 2>&1");
}

std::string ServiceJournal(pid_t init) {
    return InContainer(init,
                       "journalctl -b -o cat --no-pager _SYSTEMD_UNIT=wardlyn.service + "
                       "UNIT=wardlyn.service")
        .output;
}

std::string ServiceMainPid(pid_t init) {
    return Trimmed(InContainer(init, "systemctl show -P MainPID wardlyn").output);
}

bool ServiceActive(pid_t init) {
    return InContainer(init, "systemctl is-active --quiet wardlyn").Succeeded();
}

bool GatewayPinned(const NetnsLab& lab) {
    const auto entry = lab.NeighbourOf(Host::Pc, kGatewayIp);
    return entry && entry->state == "PERMANENT" && entry->mac == lab.MacOf(Host::Gateway);
}

bool GatewayLifted(const NetnsLab& lab) {
    const auto entry = lab.NeighbourOf(Host::Pc, kGatewayIp);
    return entry && entry->state != "PERMANENT" && entry->mac == lab.MacOf(Host::Gateway);
}

}  // namespace wardlyn::lab

// Wardlyn: pins the default gateway's MAC in the kernel's neighbour table.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/list_command.h"
#include "app/unpin_command.h"
#include "app/window_start.h"
#include "arp/netlink/forged_answer_socket.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "arp/netlink/network_events.h"
#include "arp/netlink/nftables_arp_filter.h"
#include "arp/netlink/owner_probe_socket.h"
#include "platform/debug_output.h"
#include "platform/journal.h"
#include "platform/module_path.h"
#include "platform/privileges.h"
#include "platform/process_hardening.h"
#include "platform/service_restart.h"
#include "platform/state_folder.h"

namespace {

using wardlyn::CommandLine;

// Being a constant tested by an ordinary if, it keeps the update branch compiled in both kinds of
// build. The macro must be defined as a number, or this line does not compile.
constexpr bool kSelfUpdate = WARDLYN_SELF_UPDATE != 0;

// The name the program was started by stands in when the system gives no path. The result is used
// for the missing-privileges message.
std::string ProgramPath(const char* argv0) {
    std::string path = wardlyn::GetModuleFileName();
    return path.empty() ? std::string(argv0) : path;
}

// Where the gateways' MACs that answered alone are remembered: the service's
// state folder, else the user's; nowhere with raised capabilities.
std::string KnownGatewaysFile() {
    auto folder = wardlyn::ServiceKnowledgeFolder();
    if (!folder) {
        wardlyn::OutputDebugStringA(
            ("Wardlyn: gateways are not remembered: " + folder.error().Describe() + "\n").c_str());
        return {};
    }
    return *folder + "/gateways";
}

int RunHeadlessMode(const std::string& programPath, const CommandLine& command) {
    if (const std::string refused = wardlyn::RefusedWithRaisedCapabilities(command);
        !refused.empty() && wardlyn::IsSecureExecution()) {
        std::fprintf(stderr, "wardlyn: %s\n", refused.c_str());
        return 2;
    }
    const std::string missing =
        wardlyn::MissingPrivilegesMessage(wardlyn::CurrentNetworkPrivileges(), programPath);
    if (!missing.empty()) {
        std::fputs(missing.c_str(), stderr);
        return 77;  // EX_NOPERM
    }
    wardlyn::NetlinkIpHelper ipHelper;
    const auto openEvents = []() -> wardlyn::Result<std::unique_ptr<wardlyn::INetworkEvents>> {
        auto events = wardlyn::netlink::NetlinkEvents::Open();
        if (!events) return Fail(events.error());
        return std::make_unique<wardlyn::netlink::NetlinkEvents>(std::move(*events));
    };
    wardlyn::netlink::ForgedAnswerSocket attackWatch;
    wardlyn::netlink::OwnerProbeSocket ownerProbe;
    wardlyn::netlink::NftablesArpFilter arpFilter;
    wardlyn::GatewayKnowledge knowledge(KnownGatewaysFile());
    for (const auto& [address, mac] : command.declaredGateways) knowledge.Declare(address, mac);
    return wardlyn::RunHeadless(ipHelper, openEvents,
                                {.attackWatch = &attackWatch,
                                 .ownerProbe = &ownerProbe,
                                 .arpFilter = &arpFilter,
                                 .metricsFile = command.metricsFile,
                                 .knowledge = &knowledge,
                                 .leavePins = command.leavePins,
                                 .offerBus = command.offerBus});
}

int RunUnpinMode(const std::string& programPath) {
    wardlyn::NetworkPrivileges privileges = wardlyn::CurrentNetworkPrivileges();
    privileges.netRaw = true;  // lifting sends no ARP request
    const std::string missing = wardlyn::MissingPrivilegesMessage(privileges, programPath);
    if (!missing.empty()) {
        std::fputs(missing.c_str(), stderr);
        return 77;  // EX_NOPERM
    }
    // The service's stop command: a restart (by hand, by an upgrade, after a
    // crash) finds the pins in place and adopts them.
    if (wardlyn::ServiceRestartFollows()) {
        wardlyn::OutputDebugStringA("The service starts again: its pins stay for it\n");
        return 0;
    }
    wardlyn::NetlinkIpHelper ipHelper;
    wardlyn::netlink::NftablesArpFilter arpFilter;
    return wardlyn::RunUnpin(ipHelper, &arpFilter, wardlyn::OutputDebugStringA);
}

// A bad word on the command line. The service's (--headless, from its
// options file) gets one line that names it, at error priority in the
// journal: the usage text is for a person at a terminal, and would bury the
// line that matters.
void ReportInvalid(const std::string& error, const std::vector<std::string>& arguments,
                   const std::string& programName) {
    if (arguments.size() < 2 || arguments[1] != "--headless") {
        std::fprintf(stderr, "wardlyn: %s\n%s", error.c_str(),
                     wardlyn::UsageText(programName).c_str());
        return;
    }
    // journald reads the priority from the line's "<3>" prefix.
    const char* priority = wardlyn::StderrIsJournal() ? "<3>" : "";
    std::fprintf(stderr, "%swardlyn: %s (see wardlyn --help)\n", priority, error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Raised capabilities or set-id, in every mode: no core file and no
    // attaching by the same user, before anything else runs.
    if (!wardlyn::HardenIfSecureExecution()) return 1;
    const std::vector<std::string> arguments(argv, argv + argc);
    const CommandLine command = wardlyn::ParseCommandLine(arguments);
    const std::string programName = argc > 0 ? argv[0] : "wardlyn";

    switch (command.mode) {
        case CommandLine::Mode::Help:
            std::fputs(wardlyn::UsageText(programName).c_str(), stdout);
            return 0;
        case CommandLine::Mode::Version:
            std::puts("Wardlyn " WARDLYN_VERSION);
            return 0;
        case CommandLine::Mode::Invalid:
            ReportInvalid(command.error, arguments, programName);
            return 2;
        case CommandLine::Mode::List: {
            wardlyn::NetlinkIpHelper ipHelper;
            return wardlyn::RunList(ipHelper);
        }
        case CommandLine::Mode::Headless:
            return RunHeadlessMode(ProgramPath(programName.c_str()), command);
        case CommandLine::Mode::Unpin:
            return RunUnpinMode(ProgramPath(programName.c_str()));
        case CommandLine::Mode::Update:
            if (!kSelfUpdate) {
                std::fputs(
                    "wardlyn: this build does not update itself: updates come from the "
                    "system's packages\n",
                    stderr);
                return 2;
            }
            if (const auto target = wardlyn::CheckUpdateTarget(command.updateTarget); !target) {
                std::fprintf(stderr, "wardlyn: update mode needs the installed program: %s\n%s",
                             target.error().Describe().c_str(),
                             wardlyn::UsageText(programName).c_str());
                return 2;
            }
            return wardlyn::RunWindow(programName, command);
        case CommandLine::Mode::Normal:
            return wardlyn::RunWindow(programName, command);
    }
    return 2;
}

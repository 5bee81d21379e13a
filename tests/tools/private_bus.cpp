#include "tests/tools/private_bus.h"

#include <fstream>

#include "tests/fixtures/test_files.h"

namespace wardlyn::lab {

namespace {

// The system bus's own rules, as Debian's system.conf has them, and the
// package's policy for the service's name.
std::string Config(const std::string& address) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>" +
           address +
           "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow user=\"*\"/><deny own=\"*\"/>"
           "<deny send_type=\"method_call\"/><allow send_type=\"signal\"/>"
           "<allow send_requested_reply=\"true\" send_type=\"method_return\"/>"
           "<allow send_requested_reply=\"true\" send_type=\"error\"/>"
           "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
           "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>"
           "<allow send_destination=\"org.freedesktop.DBus\"/>"
           "<allow send_destination=\"org.freedesktop.PolicyKit1\"/></policy>\n"
           "<policy user=\"root\"><allow own=\"org.freedesktop.PolicyKit1\"/></policy>\n"
           "<include>" WARDLYN_BUS_POLICY "</include></busconfig>\n";
}

}  // namespace

std::expected<PrivateSystemBus, std::string> PrivateSystemBus::Start(
    const std::filesystem::path& folder) {
    PrivateSystemBus bus;
    bus.m_folder = folder;
    bus.m_address = "unix:path=" + (folder / "system_bus_socket").string();
    std::ofstream(folder / "bus.conf") << Config(bus.m_address);
    bus.m_daemon = SpawnHere({"dbus-daemon", "--nofork", "--nopidfile",
                              "--config-file=" + (folder / "bus.conf").string()},
                             (folder / "bus.log").string());
    const bool up =
        testing::WaitFor([&] { return std::filesystem::exists(folder / "system_bus_socket"); },
                         std::chrono::seconds(10));
    if (!up)
        return std::unexpected("dbus-daemon did not start: " +
                               testing::ReadFile(folder / "bus.log"));
    return bus;
}

std::string PrivateSystemBus::StartPolkit(const std::vector<std::string>& allowedActions,
                                          std::optional<std::chrono::milliseconds> answerAfter) {
    std::vector<std::string> words{"env", Environment(), WARDLYN_POLKIT_STAND_IN};
    if (!answerAfter) {
        words.push_back("--never");
    } else if (answerAfter->count() > 0) {
        words.insert(words.end(), {"--delay-ms", std::to_string(answerAfter->count())});
    }
    words.insert(words.end(), allowedActions.begin(), allowedActions.end());
    m_polkit = SpawnHere(words, PolkitLog().string());
    const bool ready =
        testing::WaitFor([&] { return testing::ReadFile(PolkitLog()).starts_with("ready\n"); },
                         std::chrono::seconds(10));
    return ready ? std::string()
                 : "the polkit stand-in did not start: " + testing::ReadFile(PolkitLog());
}

LabProcess PrivateSystemBus::StartFlood(const Flood& flood,
                                        const std::filesystem::path& logPath) const {
    const std::string id = std::to_string(flood.uid);
    std::vector<std::string> words{"setpriv",
                                   "--reuid=" + id,
                                   "--regid=" + id,
                                   "--clear-groups",
                                   "env",
                                   Environment(),
                                   WARDLYN_BUS_FLOOD,
                                   "--connections",
                                   std::to_string(flood.connections),
                                   "--in-flight",
                                   std::to_string(flood.inFlight),
                                   "--method",
                                   flood.method};
    if (flood.once) words.push_back("--once");
    return SpawnHere(words, logPath.string());
}

}  // namespace wardlyn::lab

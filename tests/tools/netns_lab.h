#pragma once

// A lab of network namespaces for end-to-end tests: a PC, its gateway and an
// attacker on one Ethernet segment (a bridge in a fourth, "switch",
// namespace), and on request a second router. Everything it makes lives in
// namespaces it creates and removes; the machine's own interfaces, routes and
// neighbour table are never touched.
//
//   pc  eth0 192.0.2.10/24 ─┐
//   gw  eth0 192.0.2.1/24  ─┼─ sw: br0
//   att eth0 192.0.2.66/24 ─┤
//   gw2 eth0 192.0.2.2/24  ─┘   SecondGateway::SameLink
//
//   pc  eth1 198.51.100.10/24 ── gw2 eth0 198.51.100.1/24   SecondGateway::OwnLink
//       (default routes: via gw2 metric 100, via gw metric 200)

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace wardlyn::lab {

enum class Host { Pc, Gateway, Attacker, Switch, SecondGateway };

inline constexpr const char* kPcIp = "192.0.2.10";
inline constexpr const char* kGatewayIp = "192.0.2.1";
inline constexpr const char* kAttackerIp = "192.0.2.66";
// Each host's link to the switch.
inline constexpr const char* kHostInterface = "eth0";
// The second router: on the same segment, or behind the PC's second uplink.
inline constexpr const char* kSecondGatewayIp = "192.0.2.2";
inline constexpr const char* kUplinkGatewayIp = "198.51.100.1";
inline constexpr const char* kUplinkPcIp = "198.51.100.10";
inline constexpr const char* kUplinkInterface = "eth1";  // the PC's second uplink

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output

    bool Succeeded() const { return exitCode == 0; }
};

// Runs a shell command line in this process's environment.
CommandResult RunShell(const std::string& command);

// "02:00:5e:00:02:01" -> "02-00-5e-00-02-01", as the program writes MACs.
std::string DashedMac(std::string mac);

// Quotes text for a POSIX shell.
std::string ShellQuote(const std::string& text);

// Why no lab can be built here (not root, no `ip netns add`), or an empty
// text when one can. Tests skip with this reason.
std::string SkipUnlessLabPossible();

enum class SecondGateway { None, SameLink, OwnLink };

struct LabOptions {
    bool defaultRoute = true;  // pc: default via 192.0.2.1
    SecondGateway secondGateway = SecondGateway::None;
};

// A neighbour entry as `ip neigh` shows it.
struct NeighbourEntry {
    std::string mac;    // "02:00:5e:00:00:01", empty when the entry has none
    std::string state;  // "PERMANENT", "REACHABLE", ...; empty for NUD_NONE
};

// A process started in a lab namespace; ended by its pid when this goes.
class LabProcess {
public:
    LabProcess() = default;
    explicit LabProcess(pid_t pid) : m_pid(pid) {}
    LabProcess(LabProcess&& other) noexcept;
    LabProcess& operator=(LabProcess&& other) noexcept;
    ~LabProcess();

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Whether a started process has ended; it stays unreaped for Stop.
    bool Exited() const;
    // Sends signal, waits for the process and returns its wait status.
    int Stop(int signal);

private:
    pid_t m_pid = -1;
};

// Starts argv in this process's namespaces in the background; its output
// goes to logPath, or nowhere.
LabProcess SpawnHere(std::vector<std::string> argv, const std::string& logPath = "/dev/null");

class NetnsLab {
public:
    // Builds the lab; on failure removes what was made and says what failed.
    static std::expected<NetnsLab, std::string> Create(LabOptions options = {});

    NetnsLab(NetnsLab&& other) noexcept;
    NetnsLab& operator=(NetnsLab&&) = delete;
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;
    ~NetnsLab();

    // The namespace's name, for `ip -n` or `ip netns exec`.
    const std::string& Ns(Host host) const;
    // The host's address on eth0 (the second gateway's on the same segment).
    static const char* IpOf(Host host);

    // Runs a shell command line inside host's namespace.
    CommandResult RunIn(Host host, const std::string& command) const;
    // Starts argv inside host's namespace in the background; its output goes
    // to logPath, or nowhere.
    LabProcess Spawn(Host host, const std::vector<std::string>& argv,
                     const std::string& logPath = "/dev/null") const;

    // "02:..." of an interface of host.
    std::string MacOf(Host host, const std::string& interface = kHostInterface) const;
    // The interface's index inside host's namespace, 0 when it has none.
    std::uint32_t IfIndexOf(Host host, const std::string& interface = kHostInterface) const;
    // Where the programs run in the lab keep their state: XDG_STATE_HOME,
    // and its wardlyn folder as STATE_DIRECTORY, which root takes.
    const std::string& StateFolder() const { return m_stateFolder; }

    // The entry for ip in host's IPv4 neighbour table, in any state.
    std::optional<NeighbourEntry> NeighbourOf(Host host, const std::string& ip,
                                              const std::string& interface = kHostInterface) const;

private:
    NetnsLab(std::array<std::string, 5> names, std::string stateFolder);
    std::expected<void, std::string> Build(const LabOptions& options) const;
    std::vector<std::string> SecondGatewayCommands(const LabOptions& options) const;

    std::array<std::string, 5> m_names;  // by Host; empty for a host not made
    // Where the programs run in the lab keep their state (XDG_STATE_HOME,
    // STATE_DIRECTORY), so that nothing of a test reaches the machine's own
    // folders, root's home among them.
    std::string m_stateFolder;
};

// Moves the calling thread into a lab namespace and back, so in-process code
// (the netlink backend) runs there. Only this thread moves.
class ScopedNetns {
public:
    explicit ScopedNetns(const std::string& name);
    ~ScopedNetns();
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;

    bool ok() const { return m_entered; }
    const std::string& error() const { return m_error; }

private:
    UniqueFd m_original;
    bool m_entered = false;
    std::string m_error;
};

}  // namespace wardlyn::lab

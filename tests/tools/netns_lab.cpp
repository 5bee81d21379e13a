#include "tests/tools/netns_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <utility>

namespace wardlyn::lab {
namespace {

// OwnerOf finds the owning pid right after this prefix, so UniqueStem must keep writing the pid
// there.
constexpr const char* kPrefix = "wllab-";
// Indexed by the numeric value of Host, so the order must follow that enumeration. Build also uses
// these as the names of the bridge ports.
constexpr std::array<const char*, 5> kSuffixes{"pc", "gw", "att", "sw", "gw2"};
// The second gateway is left out because its cabling depends on the options; SecondGatewayCommands
// connects it.
constexpr std::array<Host, 3> kHostsOnTheSwitch{Host::Pc, Host::Gateway, Host::Attacker};

std::size_t IndexOf(Host host) {
    return static_cast<std::size_t>(host);
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Tells the state in a line of ip neigh from the words around it: "PERMANENT" passes, while
// "extern_learn", "87" and a MAC with digits or colons do not.
bool IsStateWord(const std::string& word) {
    return !word.empty() &&
           word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
}

// The pid inside a lab namespace name "wllab-PID-...", or 0.
pid_t OwnerOf(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) {
        return 0;
    }
    // atol stops at the first character that is no digit, so "wllab-4242-a3f0-pc" gives 4242; a
    // name with no number there gives 0.
    return static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kPrefix)));
}

// Labs of test runs that died before their destructor ran.
void RemoveOrphanedLabs() {
    // With the error code, a /run/netns that does not exist makes an empty loop instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename();
        const pid_t owner = OwnerOf(name);
        // Signal 0 sends nothing and just tests for the process. ESRCH alone proves the owner
        // gone; any other error leaves the lab in place, so that a concurrent test run keeps its
        // own.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            RunShell("ip netns del " + ShellQuote(name) + " 2>/dev/null");
        }
    }
}

std::string UniqueStem() {
    std::random_device random;
    std::ostringstream stem;
    // The pid lets a later run find the owner, and the 16 random bits set apart several labs of
    // one process, as in "wllab-4242-a3f0".
    stem << kPrefix << ::getpid() << '-' << std::hex << (random() & 0xffffu);
    return stem.str();
}

// Kills what still runs in a namespace we made; all of it was started by
// the tests, and a namespace with processes would outlive its name.
void KillProcessesIn(const std::string& name) {
    const CommandResult pids = RunShell("ip netns pids " + ShellQuote(name) + " 2>/dev/null");
    for (const std::string& word : Words(pids.output)) {
        const pid_t pid = static_cast<pid_t>(std::atol(word.c_str()));
        // A pid of 0 would signal the whole process group, and the test's own pid can be listed if
        // its main thread is inside the namespace.
        if (pid > 0 && pid != ::getpid()) {
            ::kill(pid, SIGKILL);
        }
    }
}

}  // namespace

// Collects standard output alone; callers that want error messages in the result add 2>&1 to the
// command.
CommandResult RunShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[4096];
    // The pipe is read to its end before pclose, as a child with much output would otherwise block
    // on a full pipe.
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        result.output.append(chunk, read);
    }
    const int status = ::pclose(pipe);
    // A shell that was ended by a signal has no exit code and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Inside single quotes the shell treats every character literally except the quote itself, which
// is written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string SkipUnlessLabPossible() {
    if (::geteuid() != 0) {
        return "needs root to build network namespaces";
    }
    // The probe carries the usual stem, so if this process dies before deleting it,
    // RemoveOrphanedLabs can find it later.
    const std::string probe = UniqueStem() + "-probe";
    const CommandResult added = RunShell("ip netns add " + probe + " 2>&1");
    if (!added.Succeeded()) {
        return "ip netns add failed: " + added.output;
    }
    RunShell("ip netns del " + probe);
    return {};
}

// ---- LabProcess ----------------------------------------------------------

LabProcess::LabProcess(LabProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

// A process already held is killed and reaped before the new pid is taken, so it is neither left
// running nor left as a zombie.
LabProcess& LabProcess::operator=(LabProcess&& other) noexcept {
    if (this != &other) {
        if (Started()) {
            Stop(SIGKILL);
        }
        m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
}

LabProcess::~LabProcess() {
    if (Started()) {
        Stop(SIGKILL);
    }
}

bool LabProcess::Exited() const {
    if (!Started()) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == m_pid;
}

// Sends the signal and blocks until the process has ended, so a signal that the program ignores
// makes this wait. The result is the raw wait status, to be read with WIFEXITED and its relatives,
// or -1 if nothing was started.
int LabProcess::Stop(int signal) {
    if (!Started()) {
        return -1;
    }
    ::kill(m_pid, signal);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused by the system; forgetting it keeps a second Stop or the
    // destructor from signalling a stranger.
    m_pid = -1;
    return status;
}

// ---- NetnsLab ------------------------------------------------------------

std::expected<NetnsLab, std::string> NetnsLab::Create(LabOptions options) {
    RemoveOrphanedLabs();
    const std::string stem = UniqueStem();
    std::array<std::string, 5> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool wanted = static_cast<Host>(i) != Host::SecondGateway ||
                            options.secondGateway != SecondGateway::None;
        // An unwanted host keeps its empty name, which Build and the destructor skip.
        if (wanted) names[i] = stem + "-" + kSuffixes[i];
    }
    char stateFolder[] = "/tmp/wardlyn-lab-state-XXXXXX";
    if (::mkdtemp(stateFolder) == nullptr) return std::unexpected("mkdtemp failed");
    // The object exists before anything is built, so its destructor also cleans up after a Build
    // that stopped halfway.
    NetnsLab lab(std::move(names), stateFolder);
    if (auto built = lab.Build(options); !built) {
        return std::unexpected(built.error());  // lab's destructor removes the rest
    }
    return lab;
}

NetnsLab::NetnsLab(std::array<std::string, 5> names, std::string stateFolder)
    : m_names(std::move(names)), m_stateFolder(std::move(stateFolder)) {}

// The source is left with empty names and no folder, so its destructor does not take down the lab
// that has moved.
NetnsLab::NetnsLab(NetnsLab&& other) noexcept
    : m_names(std::exchange(other.m_names, {})),
      m_stateFolder(std::exchange(other.m_stateFolder, {})) {}

NetnsLab::~NetnsLab() {
    for (const std::string& name : m_names) {
        if (name.empty()) {
            continue;
        }
        KillProcessesIn(name);
        RunShell("ip netns del " + ShellQuote(name) + " 2>/dev/null");
    }
    // Only the folder Create made.
    if (m_stateFolder.starts_with("/tmp/wardlyn-lab-state-")) {
        RunShell("rm -rf " + ShellQuote(m_stateFolder));
    }
}

// The order of the commands matters: namespaces come first because the veth peers are created
// straight into them, addresses and links next, and routes last, since the kernel refuses a
// gateway it cannot yet reach. Execution stops at the first failure and returns that command with
// its output.
std::expected<void, std::string> NetnsLab::Build(const LabOptions& options) const {
    std::vector<std::string> commands;
    for (const std::string& name : m_names) {
        if (!name.empty()) commands.push_back("ip netns add " + name);
    }
    const std::string& sw = Ns(Host::Switch);
    commands.push_back("ip -n " + sw + " link add name br0 type bridge");
    commands.push_back("ip -n " + sw + " link set dev br0 up");
    commands.push_back("ip -n " + sw + " link set dev lo up");
    for (Host host : kHostsOnTheSwitch) {
        const std::string port = kSuffixes[IndexOf(host)];
        const std::string& ns = Ns(host);
        // One end of the pair stays in the switch's namespace as a bridge port, and the other
        // appears in the host under the common interface name.
        commands.push_back("ip -n " + sw + " link add name " + port + " type veth peer name " +
                           kHostInterface + " netns " + ns);
        commands.push_back("ip -n " + sw + " link set dev " + port + " master br0 up");
        commands.push_back("ip -n " + ns + " addr add " + IpOf(host) + "/24 dev " + kHostInterface);
        commands.push_back("ip -n " + ns + " link set dev " + kHostInterface + " up");
        commands.push_back("ip -n " + ns + " link set dev lo up");
    }
    const bool ownUplink = options.secondGateway == SecondGateway::OwnLink;
    if (options.defaultRoute) {
        // Behind a second uplink the first gateway is the fallback route.
        commands.push_back("ip -n " + Ns(Host::Pc) + " route add default via " + kGatewayIp +
                           " dev " + kHostInterface + (ownUplink ? " metric 200" : ""));
    }
    const auto second = SecondGatewayCommands(options);
    commands.insert(commands.end(), second.begin(), second.end());
    for (const std::string& command : commands) {
        const CommandResult result = RunShell(command + " 2>&1");
        if (!result.Succeeded()) {
            return std::unexpected(command + ": " + result.output);
        }
    }
    return {};
}

// On the same link, the second gateway becomes one more port of the bridge and the PC's routes are
// unchanged. On its own link it is wired directly to the PC, past the bridge, and the PC gets a
// default route with metric 100, which wins over the first gateway's 200.
std::vector<std::string> NetnsLab::SecondGatewayCommands(const LabOptions& options) const {
    const std::string& pc = Ns(Host::Pc);
    const std::string& gw2 = Ns(Host::SecondGateway);
    switch (options.secondGateway) {
        case SecondGateway::None:
            return {};
        case SecondGateway::SameLink:
            return {"ip -n " + Ns(Host::Switch) + " link add name gw2 type veth peer name " +
                        kHostInterface + " netns " + gw2,
                    "ip -n " + Ns(Host::Switch) + " link set dev gw2 master br0 up",
                    "ip -n " + gw2 + " addr add " + kSecondGatewayIp + "/24 dev " + kHostInterface,
                    "ip -n " + gw2 + " link set dev " + kHostInterface + " up",
                    "ip -n " + gw2 + " link set dev lo up"};
        case SecondGateway::OwnLink:
            return {"ip -n " + pc + " link add name " + kUplinkInterface + " type veth peer name " +
                        kHostInterface + " netns " + gw2,
                    "ip -n " + pc + " addr add " + kUplinkPcIp + "/24 dev " + kUplinkInterface,
                    "ip -n " + pc + " link set dev " + kUplinkInterface + " up",
                    "ip -n " + gw2 + " addr add " + kUplinkGatewayIp + "/24 dev " + kHostInterface,
                    "ip -n " + gw2 + " link set dev " + kHostInterface + " up",
                    "ip -n " + gw2 + " link set dev lo up",
                    "ip -n " + pc + " route add default via " + kUplinkGatewayIp + " dev " +
                        kUplinkInterface + " metric 100"};
    }
    return {};
}

const std::string& NetnsLab::Ns(Host host) const {
    return m_names[IndexOf(host)];
}

const char* NetnsLab::IpOf(Host host) {
    switch (host) {
        case Host::Pc:
            return kPcIp;
        case Host::Gateway:
            return kGatewayIp;
        case Host::Attacker:
            return kAttackerIp;
        case Host::SecondGateway:
            // This is the address given under SameLink; under OwnLink the second gateway has
            // kUplinkGatewayIp.
            return kSecondGatewayIp;
        case Host::Switch:
            break;
    }
    return "";
}

CommandResult NetnsLab::RunIn(Host host, const std::string& command) const {
    return RunShell("ip netns exec " + ShellQuote(Ns(host)) +
                    " env XDG_STATE_HOME=" + ShellQuote(m_stateFolder) + " STATE_DIRECTORY=" +
                    ShellQuote(m_stateFolder + "/wardlyn") + " sh -c " + ShellQuote(command));
}

LabProcess NetnsLab::Spawn(Host host, const std::vector<std::string>& argv,
                           const std::string& logPath) const {
    std::vector<std::string> words{"ip",
                                   "netns",
                                   "exec",
                                   Ns(host),
                                   "env",
                                   "XDG_STATE_HOME=" + m_stateFolder,
                                   "STATE_DIRECTORY=" + m_stateFolder + "/wardlyn"};
    words.insert(words.end(), argv.begin(), argv.end());
    return SpawnHere(words, logPath);
}

// Takes the words by value, because execvp wants pointers to mutable characters and these must
// stay valid until the call. A program that cannot be executed still yields a started LabProcess;
// the failure shows as exit code 127 in the status from Stop.
LabProcess SpawnHere(std::vector<std::string> words, const std::string& logPath) {
    // Everything the child needs is prepared before fork.
    std::vector<char*> arguments;
    for (std::string& word : words) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid != 0) {
        return LabProcess(pid);  // -1 on failure: not started
    }
    // Between fork and exec the child makes only system calls, since another thread may have held
    // the allocator's lock at the fork. The descriptors opened here close at exec, while the
    // copies made by dup2 stay open.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
}

// Turns "02:00:00:00:00:01" into "02-00-00-00-00-01".
std::string DashedMac(std::string mac) {
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}

std::string NetnsLab::MacOf(Host host, const std::string& interface) const {
    const auto words =
        Words(RunShell("ip -n " + Ns(host) + " -br link show dev " + ShellQuote(interface)).output);
    // The brief listing gives name, state and MAC in that order, so the third word is the address.
    // Fewer words, as for an unknown interface, give an empty string.
    return words.size() >= 3 ? words[2] : std::string();
}

std::uint32_t NetnsLab::IfIndexOf(Host host, const std::string& interface) const {
    const CommandResult shown =
        RunShell("ip -n " + Ns(host) + " -o link show dev " + ShellQuote(interface));
    // The one-line output starts with the index, as in "7: eth0", and atol stops at the colon.
    // Linux gives no interface the index 0, so that value can mean failure.
    return shown.Succeeded() ? static_cast<std::uint32_t>(std::atol(shown.output.c_str())) : 0;
}

std::optional<NeighbourEntry> NetnsLab::NeighbourOf(Host host, const std::string& ip,
                                                    const std::string& interface) const {
    // "nud all" includes entries in states that the plain listing leaves out.
    const CommandResult shown = RunShell("ip -n " + Ns(host) + " -4 neigh show nud all to " +
                                         ShellQuote(ip) + " dev " + ShellQuote(interface));
    // "192.0.2.1 lladdr 02:00:00:00:00:01 extern_learn PERMANENT proto 87"
    const std::string firstLine = shown.output.substr(0, shown.output.find('\n'));
    const auto words = Words(firstLine);
    // When the address has no entry, ip may succeed and print nothing, so the empty output is
    // tested as well as the exit code.
    if (!shown.Succeeded() || words.empty()) {
        return std::nullopt;
    }
    NeighbourEntry entry;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The MAC is the word after "lladdr", if there is one. An entry without it, such as a
        // FAILED one, keeps an empty mac and still gets its state.
        if (words[i] == "lladdr" && i + 1 < words.size()) {
            entry.mac = words[i + 1];
        } else if (IsStateWord(words[i])) {
            entry.state = words[i];
        }
    }
    return entry;
}

// ---- ScopedNetns ---------------------------------------------------------

ScopedNetns::ScopedNetns(const std::string& name)
    : m_original(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    // The way back is opened first: without it the thread must not leave. Each failure fills
    // m_error and leaves m_entered false, so the destructor then does nothing.
    if (!m_original.Valid()) {
        m_error = std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno);
        return;
    }
    const UniqueFd target(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!target.Valid()) {
        m_error = "open /run/netns/" + name + ": " + std::strerror(errno);
        return;
    }
    // setns moves only the calling thread, so the object has to be destroyed on the thread that
    // made it.
    if (::setns(target.Get(), CLONE_NEWNET) != 0) {
        m_error = "setns " + name + ": " + std::strerror(errno);
        return;
    }
    m_entered = true;
}

ScopedNetns::~ScopedNetns() {
    if (!m_entered) {
        return;
    }
    if (::setns(m_original.Get(), CLONE_NEWNET) != 0) {
        // Later tests would run in a namespace that is about to go: stop here.
        std::fprintf(stderr, "ScopedNetns: cannot return to the original namespace: %s\n",
                     std::strerror(errno));
        std::abort();
    }
}

}  // namespace wardlyn::lab

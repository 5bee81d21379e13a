#include "app/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "arp/gateway_knowledge.h"

namespace wardlyn {

namespace {

// The braces fill CommandLine by position, so a field added or moved in the struct before
// declaredGateways changes what these lists mean. The two flags after it are left out and keep
// their default, false.
CommandLine Invalid(std::string error) {
    return {CommandLine::Mode::Invalid, {}, {}, std::move(error), {}, {}};
}

// --headless [--metrics-file PATH] [--gateway-mac IP=MAC]... [--leave-pins],
// in any order.
CommandLine ParseHeadless(const std::vector<std::string>& arguments) {
    CommandLine command{CommandLine::Mode::Headless, {}, {}, {}, {}, {}};
    for (std::size_t at = 2; at < arguments.size(); at += 2) {
        const std::string& option = arguments[at];
        if (option == "--leave-pins" || option == "--bus") {
            (option == "--bus" ? command.offerBus : command.leavePins) = true;
            --at;  // a flag: no value follows
            continue;
        }
        if (option != "--metrics-file" && option != "--gateway-mac") {
            // Named, so that a typo in the service's options is found in one line.
            return Invalid("unknown option '" + option +
                           "': '--headless' takes only '--metrics-file PATH', "
                           "'--gateway-mac IP=MAC', '--leave-pins' and '--bus'");
        }
        if (at + 1 >= arguments.size() || arguments[at + 1].empty()) {
            return Invalid("'" + option + "' needs a value");
        }
        const std::string& value = arguments[at + 1];
        if (option == "--metrics-file") {
            if (!command.metricsFile.empty()) return Invalid("'--metrics-file' given twice");
            command.metricsFile = value;
            continue;
        }
        const auto declared = ParseDeclaredGateway(value);
        if (!declared) {
            return Invalid("'--gateway-mac " + value +
                           "': give the gateway's IPv4 address and a unicast MAC, as in "
                           "192.0.2.1=02:00:5e:00:02:01");
        }
        command.declaredGateways.push_back(*declared);
    }
    return command;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    // arguments[0] is the program itself.
    if (arguments.size() < 2) return {};
    const std::string& first = arguments[1];

    if (!first.starts_with("-")) {
        // Update mode: the installed file, then the hand-off's private folder;
        // further arguments are ignored.
        return {
            CommandLine::Mode::Update, first, arguments.size() > 2 ? arguments[2] : "", {}, {}, {}};
    }
    using Mode = CommandLine::Mode;
    if (first == "--headless") return ParseHeadless(arguments);
    if (first == "--trust" || first == "--forget") {
        if (arguments.size() != 3) return Invalid("'" + first + "' takes one IP=MAC");
        const auto chosen = ParseDeclaredGateway(arguments[2]);
        if (!chosen) {
            return Invalid("'" + first + " " + arguments[2] +
                           "': give the gateway's IPv4 address and a unicast MAC, as in "
                           "192.0.2.1=02:00:5e:00:02:01");
        }
        CommandLine command{first == "--trust" ? Mode::Trust : Mode::Forget, {}, {}, {}, {}, {}};
        command.chosen = *chosen;
        return command;
    }
    static const std::pair<const char*, Mode> kOptions[] = {
        {"--headless", Mode::Headless}, {"--list", Mode::List}, {"--unpin", Mode::Unpin},
        {"--known", Mode::Known},       {"--help", Mode::Help}, {"--version", Mode::Version},
    };
    for (const auto& [name, mode] : kOptions) {
        if (first != name) continue;
        if (arguments.size() > 2) return Invalid("'" + first + "' takes no further arguments");
        return {mode, {}, {}, {}, {}, {}};
    }
    return Invalid("unknown option '" + first + "'");
}

std::string RefusedWithRaisedCapabilities(const CommandLine& command) {
    using Mode = CommandLine::Mode;
    if (command.mode == Mode::Known || command.mode == Mode::Trust ||
        command.mode == Mode::Forget) {
        return "'--known', '--trust' and '--forget' are refused with raised capabilities: "
               "whoever may run this program would read or choose the MACs that the kernel "
               "holds for every user of the machine. Run them as root, or as a user of a "
               "copy without file capabilities, through the service";
    }
    if (command.declaredGateways.empty()) return {};
    return "'--gateway-mac' is refused with raised capabilities: whoever may run this program "
           "would choose the MAC that the kernel holds for every user of the machine. Declare it "
           "as root, or for the service in /etc/default/wardlyn";
}

Result<void> CheckUpdateTarget(const std::string& path) {
    // stat() follows links, so a link to a regular file passes, while a dangling one fails with
    // the system's reason. Directories, pipes and devices exist but are refused by the type test.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return FailErrno(errno, "'" + path + "'");
    if (!S_ISREG(info.st_mode)) {
        return Fail(ErrorKind::InvalidArgument, "'" + path + "' is not a regular file");
    }
    return {};
}

std::string UsageText(const std::string& programName) {
    return "Usage: " + programName +
           " [--headless [--metrics-file PATH] [--gateway-mac IP=MAC]... [--leave-pins]\n"
           "                   [--bus] |\n"
           "        --list | --unpin | --known | --trust IP=MAC | --forget IP=MAC |\n"
           "        --help | --version]\n"
           "       " +
           programName +
           " INSTALLED-PROGRAM   (update mode, started by 检查更新)\n"
           "Guards this PC against ARP spoofing of its default gateway by pinning the\n"
           "gateway's MAC address in the kernel's neighbour table.\n"
           "\n"
           "  (no option)  open the main window and protect the gateway\n"
           "  --headless   protect the gateway without a window until SIGINT, SIGTERM,\n"
           "               SIGHUP or SIGQUIT, then lift the pins it wrote\n"
           "  --metrics-file PATH\n"
           "               with --headless: keep the protection state in PATH for\n"
           "               node_exporter's textfile collector\n"
           "  --gateway-mac IP=MAC\n"
           "               with --headless: the gateway IP has the MAC address MAC; it is\n"
           "               pinned whoever else answers (may be given for several gateways)\n"
           "  --leave-pins with --headless: leave the pins at the end to the service's\n"
           "               stop command (wardlyn --unpin), which keeps them for a restart\n"
           "  --bus        with --headless: offer the state and the window's actions to\n"
           "               the users' windows on the system bus, authorised by polkit\n"
           "  --list       print the ARP table once and exit\n"
           "  --unpin      lift the pins that an ended wardlyn left behind, and exit; as\n"
           "               the service's stop command, keep them when it starts again\n"
           "  --known      list the gateways' MACs the service knows: declared, trusted,\n"
           "               corroborated (answered alone over time) or tentative, with\n"
           "               when each was first and last seen\n"
           "  --trust IP=MAC\n"
           "               a person's word: MAC is the gateway IP's; the service pins it\n"
           "               at once and it settles every later contest (an administrator's\n"
           "               act, asked of polkit); without a running service, root edits\n"
           "               the service's store\n"
           "  --forget IP=MAC\n"
           "               forget a MAC the service knows for IP\n"
           "  --help       print this text\n"
           "  --version    print the program's version\n"
           "\n"
           "Protecting needs CAP_NET_ADMIN and CAP_NET_RAW: run as root, or once\n"
           "  setcap cap_net_admin,cap_net_raw+ep " +
           programName + "\n";
}

}  // namespace wardlyn

#include "app/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace wardlyn {

namespace {

CommandLine Invalid(std::string error) {
    return {CommandLine::Mode::Invalid, {}, {}, std::move(error), {}};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    // arguments[0] is the program itself.
    if (arguments.size() < 2) return {};
    const std::string& first = arguments[1];

    if (!first.starts_with("-")) {
        // Update mode: the installed file, then the hand-off's private folder;
        // further arguments are ignored.
        return {CommandLine::Mode::Update, first, arguments.size() > 2 ? arguments[2] : "", {}, {}};
    }
    using Mode = CommandLine::Mode;
    if (first == "--headless" && arguments.size() > 2) {
        // The one option with an option of its own.
        if (arguments.size() != 4 || arguments[2] != "--metrics-file" || arguments[3].empty()) {
            return Invalid("'--headless' takes only '--metrics-file PATH'");
        }
        return {Mode::Headless, {}, {}, {}, arguments[3]};
    }
    static const std::pair<const char*, Mode> kOptions[] = {
        {"--headless", Mode::Headless}, {"--list", Mode::List},       {"--unpin", Mode::Unpin},
        {"--help", Mode::Help},         {"--version", Mode::Version},
    };
    for (const auto& [name, mode] : kOptions) {
        if (first != name) continue;
        if (arguments.size() > 2) return Invalid("'" + first + "' takes no further arguments");
        return {mode, {}, {}, {}, {}};
    }
    return Invalid("unknown option '" + first + "'");
}

Result<void> CheckUpdateTarget(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return FailErrno(errno, "'" + path + "'");
    if (!S_ISREG(info.st_mode)) {
        return Fail(ErrorKind::InvalidArgument, "'" + path + "' is not a regular file");
    }
    return {};
}

std::string UsageText(const std::string& programName) {
    return "Usage: " + programName +
           " [--headless [--metrics-file PATH] | --list | --unpin | --help | --version]\n"
           "       " +
           programName +
           " INSTALLED-PROGRAM   (update mode, started by 检查更新)\n"
           "Guards this PC against ARP spoofing of its default gateway by pinning the\n"
           "gateway's MAC address in the kernel's neighbour table.\n"
           "\n"
           "  (no option)  open the main window and protect the gateway\n"
           "  --headless   protect the gateway without a window until SIGINT or SIGTERM\n"
           "  --metrics-file PATH\n"
           "               with --headless: keep the protection state in PATH for\n"
           "               node_exporter's textfile collector\n"
           "  --list       print the ARP table once and exit\n"
           "  --unpin      lift a pin that an ended wardlyn left behind, and exit\n"
           "  --help       print this text\n"
           "  --version    print the program's version\n"
           "\n"
           "Protecting needs CAP_NET_ADMIN and CAP_NET_RAW: run as root, or once\n"
           "  setcap cap_net_admin,cap_net_raw+ep " +
           programName + "\n";
}

}  // namespace wardlyn

#include "tests/desktop/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/posix/unique_fd.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn::desktop {

namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// twm with a close box (WM_DELETE_WINDOW) at the left of every title bar and
// a minimise box at the right; a click on a minimised window's icon brings it
// back. No other decoration, so the boxes are where the test expects them.
constexpr const char* kTwmConfig = R"(NoDefaults
NoGrabServer
RandomPlacement
DontMoveOff
LeftTitleButton ":delete" = f.delete
RightTitleButton ":iconify" = f.iconify
Button1 = : icon : f.iconify
)";

std::optional<int> FieldAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(text.substr(at + label.size()));
}

// xwininfo's geometry of a window: absolute position and size.
std::optional<WindowGeometry> ParseWindowInfo(const std::string& info) {
    const auto x = FieldAfter(info, "Absolute upper-left X:");
    const auto y = FieldAfter(info, "Absolute upper-left Y:");
    const auto width = FieldAfter(info, "Width:");
    const auto height = FieldAfter(info, "Height:");
    if (!x || !y || !width || !height) return std::nullopt;
    return WindowGeometry{*x, *y, *width, *height};
}

// The number Xvfb writes to its -displayfd once it listens.
std::optional<int> ReadDisplayNumber(int fd, std::chrono::milliseconds patience) {
    std::string said;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (said.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    try {
        return std::stoi(said);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string SkipUnlessXToolsPresent() {
    const lab::CommandResult found = lab::RunShell(
        "for tool in Xvfb twm trayer xdotool xwininfo xprop import; do "
        "command -v $tool >/dev/null || echo $tool; done");
    if (found.output.empty()) return {};
    return "needs the X tools (xvfb, twm, trayer, xdotool, x11-utils, imagemagick); missing: " +
           found.output;
}

XSession::XSession(std::string folder, std::string netns)
    : m_folder(std::move(folder)), m_netns(std::move(netns)) {}

XSession::~XSession() {
    Stop(m_tray);
    Stop(m_windowManager);
    Stop(m_server);
}

pid_t XSession::Launch(const std::vector<std::string>& argv, const std::string& log,
                       const std::vector<std::string>& environment, int passedFd) const {
    std::vector<std::string> words;
    if (!m_netns.empty()) words = {"ip", "netns", "exec", m_netns};
    words.insert(words.end(), {"env", "DISPLAY=" + m_display});
    words.insert(words.end(), environment.begin(), environment.end());
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const std::string logPath = m_folder + "/" + log;

    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    if (passedFd >= 0) ::fcntl(passedFd, F_SETFD, 0);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
}

void XSession::Stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // A client that ends by its own handler may be stuck inside it (twm's
    // calls Xlib from the signal); it gets SIGKILL after a moment.
    int status = 0;
    const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    if (!WaitFor(ended, 3s)) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
}

std::string XSession::Start() {
    // The server takes the first number no other server holds, under its
    // own lock, and writes it to the pipe: tests run in parallel, and two of
    // them must never share a display.
    int numberPipe[2];
    if (::pipe2(numberPipe, O_CLOEXEC) != 0) return "no pipe for Xvfb's display number";
    const UniqueFd numberIn(numberPipe[0]);
    UniqueFd numberOut(numberPipe[1]);
    std::vector<std::string> server = {"Xvfb",      "-displayfd", std::to_string(numberOut.Get()),
                                       "-screen",   "0",          "1024x768x24",
                                       "-nolisten", "tcp",        "-noreset",
                                       "-dpi",      "96"};
    // In a network namespace the server listens on that namespace's abstract
    // socket alone. The socket file in /tmp/.X11-unix is shared by every
    // namespace, while a server elsewhere looking for a free number sees only
    // its own namespace's abstract sockets: it would take this server's
    // number, replace its socket file, and clients of the file would reach
    // the other server, or none once that one ends.
    if (!m_netns.empty()) server.insert(server.end(), {"-nolisten", "unix"});
    m_server = Launch(server, "xvfb.log", {}, numberOut.Get());
    numberOut = UniqueFd();
    const std::optional<int> number = ReadDisplayNumber(numberIn.Get(), 10s);
    if (!number) {
        return "Xvfb named no display: " + testing::ReadFile(m_folder + "/xvfb.log");
    }
    m_display = ":" + std::to_string(*number);
    const auto serverUp = [this] {
        return lab::RunShell(InSession("DISPLAY=" + m_display + " xwininfo -root >/dev/null 2>&1"))
            .Succeeded();
    };
    if (!WaitFor(serverUp, 10s)) {
        return "Xvfb did not come up on " + m_display + ": " +
               testing::ReadFile(m_folder + "/xvfb.log");
    }
    std::ofstream(m_folder + "/twmrc") << kTwmConfig;
    // twm needs its fonts in the C locale (in C.UTF-8 it finds no font set).
    m_windowManager = Launch({"twm", "-f", m_folder + "/twmrc"}, "twm.log", {"LC_ALL=C"});
    // twm marks the root window with its colour priorities once it runs.
    const auto managerUp = [this] {
        return X("xprop -root _MIT_PRIORITY_COLORS").starts_with("_MIT_PRIORITY_COLORS(");
    };
    if (!WaitFor(managerUp, 10s)) {
        return "twm did not come up: " + testing::ReadFile(m_folder + "/twm.log");
    }
    return {};
}

std::string XSession::StartTray() {
    m_tray = Launch({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                     "--width", "100", "--height", "32", "--SetDockType", "true"},
                    "trayer.log");
    if (!WaitFor([this] { return !FindWindow("^panel$").empty(); }, 10s)) {
        return "trayer did not come up: " + testing::ReadFile(m_folder + "/trayer.log");
    }
    return {};
}

void XSession::StopTray() {
    Stop(m_tray);
}

void XSession::KillServer() {
    if (m_server <= 0) return;
    ::kill(m_server, SIGKILL);
    int status = 0;
    while (::waitpid(m_server, &status, 0) < 0 && errno == EINTR) {
    }
    m_server = -1;
}

std::string XSession::InSession(const std::string& command) const {
    if (m_netns.empty()) return command;
    return "ip netns exec " + lab::ShellQuote(m_netns) + " sh -c " + lab::ShellQuote(command);
}

std::string XSession::X(const std::string& command) const {
    // The whole line with this display, a pipe's every command too.
    return lab::RunShell(InSession("export DISPLAY=" + m_display + "; " + command) + " 2>/dev/null")
        .output;
}

std::string XSession::PictureOf(const std::string& window) const {
    return X("import -silent -window " + window + " rgb:- | md5sum");
}

std::string XSession::PictureOf(const std::string& window, WindowGeometry part) const {
    const std::string crop = std::to_string(part.width) + "x" + std::to_string(part.height) + "+" +
                             std::to_string(part.x) + "+" + std::to_string(part.y);
    return X("import -silent -window " + window + " -crop " + crop + " rgb:- | md5sum");
}

std::string XSession::FindWindow(const std::string& namePattern) const {
    std::istringstream found(X("xdotool search --name " + lab::ShellQuote(namePattern)));
    std::string window;
    std::getline(found, window);
    return window;
}

std::optional<WindowGeometry> XSession::GeometryOf(const std::string& window) const {
    return ParseWindowInfo(X("xwininfo -id " + window));
}

std::optional<WindowGeometry> XSession::ScreenGeometry() const {
    return ParseWindowInfo(X("xwininfo -root"));
}

std::string XSession::MapState(const std::string& window) const {
    static const std::regex state("Map State: (\\w+)");
    std::smatch match;
    const std::string info = X("xwininfo -id " + window);
    return std::regex_search(info, match, state) ? match[1].str() : std::string();
}

std::string XSession::WmState(const std::string& window) const {
    static const std::regex state("window state: (\\w+)");
    std::smatch match;
    const std::string info = X("xprop -id " + window + " WM_STATE");
    return std::regex_search(info, match, state) ? match[1].str() : std::string();
}

std::optional<WindowGeometry> XSession::FrameOf(const std::string& window) const {
    // xwininfo -tree names the parent; twm's frame is the child of the root
    // that holds the window.
    static const std::regex parent("Parent window id: (0x[0-9a-f]+)");
    static const std::regex root("Root window id: (0x[0-9a-f]+)");
    std::string current = window;
    for (int depth = 0; depth < 8; ++depth) {
        const std::string tree = X("xwininfo -tree -id " + current);
        std::smatch parentMatch, rootMatch;
        if (!std::regex_search(tree, parentMatch, parent) ||
            !std::regex_search(tree, rootMatch, root)) {
            return std::nullopt;
        }
        if (parentMatch[1].str() == rootMatch[1].str()) return GeometryOf(current);
        current = parentMatch[1].str();
    }
    return std::nullopt;
}

std::vector<TopWindow> XSession::TopWindows() const {
    static const std::regex child(
        "\n     (0x[0-9a-f]+) .*? (\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+ +\\+(-?\\d+)\\+(-?\\d+)");
    const std::string tree = X("xwininfo -root -children");
    std::vector<TopWindow> windows;
    for (std::sregex_iterator it(tree.begin(), tree.end(), child), end; it != end; ++it) {
        if (MapState((*it)[1]) != "IsViewable") continue;
        windows.push_back({(*it)[1], WindowGeometry{std::stoi((*it)[4]), std::stoi((*it)[5]),
                                                    std::stoi((*it)[2]), std::stoi((*it)[3])}});
    }
    return windows;
}

std::optional<WindowGeometry> XSession::TrayIcon() const {
    // trayer's first "panel" window stays empty; the one that holds the
    // icon has a mapped child window of a few pixels or more.
    std::istringstream panels(X("xdotool search --name '^panel$'"));
    static const std::regex child(
        "(0x[0-9a-f]+) .*? (\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+ +\\+(-?\\d+)\\+(-?\\d+)");
    for (std::string panel; std::getline(panels, panel);) {
        const std::string tree = X("xwininfo -tree -id " + panel);
        for (std::sregex_iterator it(tree.begin(), tree.end(), child), end; it != end; ++it) {
            const WindowGeometry icon{std::stoi((*it)[4]), std::stoi((*it)[5]), std::stoi((*it)[2]),
                                      std::stoi((*it)[3])};
            if (icon.width >= 8 && icon.height >= 8 && MapState((*it)[1]) == "IsViewable")
                return icon;
        }
    }
    return std::nullopt;
}

void XSession::Click(ScreenPoint at, int button, int repeat) const {
    MoveTo(at);
    X("xdotool click --repeat " + std::to_string(repeat) + " --delay 80 " + std::to_string(button));
}

void XSession::MoveTo(ScreenPoint at) const {
    // --sync waits for a motion event, which never comes when the pointer is
    // already there; a short pause lets the move arrive instead.
    X("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " sleep 0.15");
}

void XSession::Key(const std::string& keys) const {
    X("xdotool key " + keys);
}

void XSession::Focus(const std::string& window) const {
    X("xdotool windowfocus " + window);
}

}  // namespace wardlyn::desktop

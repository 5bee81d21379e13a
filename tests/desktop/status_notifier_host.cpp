/*
 * Runs a private D-Bus session bus and an xfce4-panel in the lab's PC namespace and reads the tray
 * through the text dbus-send prints. Start has to succeed before the queries mean anything: it
 * fills the session folder, then starts the bus, then the panel that needs it. The queries go
 * through Send, which builds on Run, so they act as the same user as the session. Item calls fetch
 * the watcher's list afresh and take its first entry, while IconAt asks the X server instead of
 * the bus.
 */
#include "tests/desktop/status_notifier_host.h"

#include <unistd.h>

#include <regex>

#include "tests/fixtures/test_files.h"

namespace wardlyn::desktop {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WaitFor;

// Serves both as the watcher's bus name and, in Items, as the interface that holds its property.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr int kPanelSize = 32;  // as xfce4-panel.xml has it

// "busname/path" -> the two parts.
std::pair<std::string, std::string> SplitItem(const std::string& item) {
    // The slash stays with the path: ":1.7/StatusNotifierItem" gives ":1.7" and
    // "/StatusNotifierItem". An entry without a slash is a bus name alone and gets the default
    // path.
    const std::size_t slash = item.find('/');
    if (slash == std::string::npos) return {item, "/StatusNotifierItem"};
    return {item.substr(0, slash), item.substr(slash)};
}

}  // namespace

std::string SkipUnlessStatusNotifierHostPresent() {
    // The loop prints only the tools it does not find, so empty output means that all four are
    // there.
    const lab::CommandResult found = lab::RunShell(
        "for tool in dbus-daemon dbus-send xfce4-panel setpriv; do "
        "command -v $tool >/dev/null || echo $tool; done");
    if (found.output.empty()) return {};
    return "needs a StatusNotifierItem tray (Debian packages dbus, xfce4-panel, xfconf, "
           "util-linux); missing: " +
           found.output;
}

// Starts nothing yet. The lab and the X session are kept by reference and must outlive this
// object; the address is fixed here, so Environment() is the same before and after Start.
StatusNotifierHost::StatusNotifierHost(const lab::NetnsLab& lab, const XSession& x, fs::path folder,
                                       uid_t user)
    : m_lab(lab), m_x(x), m_folder(std::move(folder)), m_user(user) {
    m_address = "unix:path=" + (m_folder / "session_bus").string();
}

// The panel first, so that its plugin loses the panel before the bus.
StatusNotifierHost::~StatusNotifierHost() {
    m_panel = {};
    m_bus = {};
}

// The words that drop root before a command; user 0 needs none. The group gets the same number as
// the user, and root's supplementary groups are cleared.
std::vector<std::string> StatusNotifierHost::AsUser() const {
    if (m_user == 0) return {};
    const std::string id = std::to_string(m_user);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

std::string StatusNotifierHost::Start() {
    const fs::path channels = m_folder / "config/xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(channels);
    // copy_file throws when the target exists, so each session needs a folder that has not been
    // started in before.
    fs::copy_file(WARDLYN_PANEL_CONFIG, channels / "xfce4-panel.xml");
    for (const char* own : {"cache", "data", "runtime"}) fs::create_directory(m_folder / own);
    fs::permissions(m_folder / "runtime", fs::perms::owner_all);
    // Comes after the last file is made, so that the session's user owns them all. The iterator
    // does not visit m_folder itself, hence the separate chown below.
    for (const auto& entry : fs::recursive_directory_iterator(m_folder)) {
        if (::chown(entry.path().c_str(), m_user, m_user) != 0) return "cannot chown the session";
    }
    if (::chown(m_folder.c_str(), m_user, m_user) != 0) return "cannot chown the session";

    // The bus hands its environment to what it starts on demand (xfconfd).
    std::vector<std::string> words = AsUser();
    words.insert(words.end(), {"env", "DISPLAY=" + m_x.Display(), "HOME=" + m_folder.string(),
                               "XDG_CONFIG_HOME=" + (m_folder / "config").string(),
                               "XDG_CACHE_HOME=" + (m_folder / "cache").string(),
                               "XDG_DATA_HOME=" + (m_folder / "data").string(),
                               "XDG_RUNTIME_DIR=" + (m_folder / "runtime").string()});
    std::vector<std::string> bus = words;
    bus.insert(bus.end(),
               {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address});
    // With --nofork the daemon stays the process that was spawned, so m_bus holds the bus itself
    // and not a parent that has already ended.
    m_bus = m_lab.Spawn(lab::Host::Pc, bus, (m_folder / "bus.log").string());
    if (!WaitFor([&] { return fs::exists(m_folder / "session_bus"); }, 10s)) {
        return "the session bus did not start: " + testing::ReadFile(m_folder / "bus.log");
    }
    std::vector<std::string> panel = words;
    // The shared words end among env's assignments, so the bus address is one more variable and
    // xfce4-panel is the command env runs.
    panel.insert(panel.end(), {Environment(), "xfce4-panel"});
    m_panel = m_lab.Spawn(lab::Host::Pc, panel, (m_folder / "panel.log").string());
    // The plugin's own process registers the watcher a moment after the panel.
    const bool watching = WaitFor(
        [&] {
            // The question goes to the bus driver, which answers true or false even while nobody
            // owns the name.
            return Send(std::string("--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                    "org.freedesktop.DBus.NameHasOwner string:") +
                        kWatcher)
                       .find("boolean true") != std::string::npos;
        },
        20s, 200ms);
    return watching ? std::string()
                    : "xfce4-panel's status tray did not start: " +
                          testing::ReadFile(m_folder / "panel.log");
}

// The command is pasted into the shell line unquoted, so the caller quotes its arguments. The
// prefix and the redirection fit one simple command: in "a; b" the user and environment would
// reach only a, and 2>&1 only b.
std::string StatusNotifierHost::Run(const std::string& command) const {
    std::string line;
    for (const std::string& word : AsUser()) line += word + " ";
    line += "env " + Environment() + " DISPLAY=" + m_x.Display() +
            " XDG_RUNTIME_DIR=" + (m_folder / "runtime").string() + " HOME=" + m_folder.string() +
            " " + command + " 2>&1";
    return m_lab.RunIn(lab::Host::Pc, line).output;
}

// Errors land in the same string as replies, because Run joins the two streams; callers tell
// success by the leading "method return". The wait for a reply ends after 5000 ms.
std::string StatusNotifierHost::Send(const std::string& arguments) const {
    return Run("dbus-send --bus=" + lab::ShellQuote(m_address) +
               " --print-reply --reply-timeout=5000 " + arguments);
}

bool StatusNotifierHost::EnableAccessibility() const {
    return Send(
               "--dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set "
               "string:org.a11y.Status string:IsEnabled variant:boolean:true")
        .starts_with("method return");
}

std::vector<std::string> StatusNotifierHost::Items() const {
    static const std::regex item("string \"([^\"]+)\"");
    const std::string reply =
        Send(std::string("--dest=") + kWatcher +
             " /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get string:" + kWatcher +
             " string:RegisteredStatusNotifierItems");
    std::vector<std::string> items;
    // The reply prints each array element as string "...", so every match is one item, in the
    // watcher's order; a reply without such strings gives an empty list.
    for (std::sregex_iterator it(reply.begin(), reply.end(), item), end; it != end; ++it) {
        items.push_back((*it)[1]);
    }
    return items;
}

std::string StatusNotifierHost::ItemProperty(const std::string& name) const {
    const std::vector<std::string> items = Items();
    if (items.empty()) return {};
    const auto [service, path] = SplitItem(items.front());
    return Send(
        "--dest=" + service + " " + path +
        " org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:" + name);
}

bool StatusNotifierHost::CallItem(const std::string& method) const {
    const std::vector<std::string> items = Items();
    if (items.empty()) return false;
    const auto [service, path] = SplitItem(items.front());
    // The two int32 words are the x and y the method takes. An error reply gives false, just as a
    // missing item does.
    return Send("--dest=" + service + " " + path + " org.kde.StatusNotifierItem." + method +
                " int32:0 int32:0")
        .starts_with("method return");
}

std::string StatusNotifierHost::MenuLayout() const {
    static const std::regex objectPath("object path \"([^\"]+)\"");
    const std::vector<std::string> items = Items();
    std::smatch match;
    // Kept in a named string because match points into it until the path is read below.
    const std::string menu = ItemProperty("Menu");
    if (items.empty() || !std::regex_search(menu, match, objectPath)) return {};
    // The menu is an object on the item's own bus name. Parent 0 is the root, depth -1 means all
    // levels, and the empty array asks for every property.
    return Send("--dest=" + SplitItem(items.front()).first + " " + match[1].str() +
                " com.canonical.dbusmenu.GetLayout int32:0 int32:-1 array:string:");
}

std::optional<ScreenPoint> StatusNotifierHost::IconAt() const {
    // The status tray is the plugin's own window inside the panel; it grows
    // from a pixel wide once it holds an item. The plugin's process also has
    // windows of its own (menus), mapped or not, elsewhere.
    static const std::regex plugin(
        "(0x[0-9a-f]+) \"wrapper-2.0\": \\(\"wrapper-2.0\" \"Wrapper-2.0\"\\)  (\\d+)x(\\d+)"
        "\\+-?\\d+\\+-?\\d+ +\\+(\\d+)\\+(\\d+)");
    const std::string tree = m_x.X("xwininfo -root -tree");
    for (std::sregex_iterator it(tree.begin(), tree.end(), plugin), end; it != end; ++it) {
        const int width = std::stoi((*it)[2]);
        const int height = std::stoi((*it)[3]);
        // The cheap size tests come first, since MapState runs xwininfo for each window it is
        // asked about.
        if (width < 16 || height < 16 || m_x.MapState((*it)[1]) != "IsViewable") continue;
        const int y = std::stoi((*it)[5]);
        // The window must end within the panel's strip at the top of the screen: y 0 and height 32
        // pass the limit of 34, a menu at y 32 with height 100 does not.
        if (y + height > kPanelSize + 2) continue;
        // Half the height is used across as well, taking the first icon as a square at the left
        // end; the middle of a wide tray could fall on another item. A 70x32 window at (900, 0)
        // gives (916, 16).
        return ScreenPoint{std::stoi((*it)[4]) + height / 2, y + height / 2};
    }
    return std::nullopt;
}

}  // namespace wardlyn::desktop

#include "tests/desktop/weston_session.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/fixtures/test_files.h"

namespace wardlyn::desktop {

namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// A bare name, which Wayland looks up in XDG_RUNTIME_DIR, so clients need the same runtime
// directory as the compositor.
constexpr const char* kSocket = "wayland-wardlyn";

}  // namespace

std::string SkipUnlessWaylandPresent() {
    const lab::CommandResult found = lab::RunShell(
        "command -v weston >/dev/null || echo weston; "
        "ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 || "
        "echo qt6-wayland");
    if (found.output.empty()) return {};
    return "needs a Wayland compositor and Qt's Wayland platform (Debian packages weston, "
           "qt6-wayland); missing: " +
           found.output;
}

WestonSession::WestonSession(const XSession& x, std::filesystem::path runtime,
                             std::filesystem::path folder, Shell shell)
    : m_x(x), m_runtime(std::move(runtime)), m_folder(std::move(folder)), m_shell(shell) {}

std::string WestonSession::Start() {
    // Pixman draws in memory: the X server here has no GL.
    std::vector<std::string> command{"env",
                                     "DISPLAY=" + m_x.Display(),
                                     "XDG_RUNTIME_DIR=" + m_runtime.string(),
                                     "weston",
                                     "--backend=x11-backend.so",
                                     "--use-pixman",
                                     "--width=900",
                                     "--height=700",
                                     "--idle-time=0",
                                     std::string("--socket=") + kSocket};
    if (m_shell == Shell::Kiosk) {
        command.push_back("--shell=kiosk-shell.so");
    } else {
        // No panel: no clock that changes the picture, no launcher, no task list.
        const std::filesystem::path config = m_folder / "weston.ini";
        std::ofstream(config) << "[shell]\npanel-position=none\nbackground-color=0xff204060\n"
                                 "locking=false\nanimation=none\nclose-animation=none\n"
                                 "startup-animation=none\n";
        command.push_back("--shell=desktop-shell.so");
        command.push_back("--config=" + config.string());
    }
    m_weston = lab::SpawnHere(command, (m_folder / "weston.log").string());
    const bool up = WaitFor(
        [&] {
            // By its class: it names itself in _NET_WM_NAME only, which
            // xdotool's search by name does not read.
            m_output = m_x.X("xdotool search --class '^Weston Compositor$' | head -1");
            if (!m_output.empty()) m_output.pop_back();
            return !m_output.empty() && m_x.MapState(m_output) == "IsViewable" &&
                   std::filesystem::exists(m_runtime / kSocket);
        },
        15s);
    return up ? std::string()
              : "weston did not come up (window \"" + m_output + "\", socket " +
                    (std::filesystem::exists(m_runtime / kSocket) ? "made" : "missing") +
                    "): " + testing::ReadFile(m_folder / "weston.log");
}

bool WestonSession::Click(ScreenPoint at) const {
    const std::optional<WindowGeometry> output = m_x.GeometryOf(m_output);
    const std::optional<WindowGeometry> screen = m_x.ScreenGeometry();
    if (!output || !screen) return false;
    const auto onOutput = [&](ScreenPoint point) {
        return point.x >= output->x && point.x < output->x + output->width &&
               point.y >= output->y && point.y < output->y + output->height;
    };
    const int right = screen->width - 1;
    const int bottom = screen->height - 1;
    const ScreenPoint corners[] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
    const auto outside = std::ranges::find_if_not(corners, onOutput);
    if (outside == std::end(corners) || !onOutput(at)) return false;
    m_x.MoveTo(*outside);
    m_x.Click(at);
    return true;
}

std::vector<std::string> WestonSession::ClientEnvironment() const {
    // The -u option stands first because env takes its options before the assignments.
    return {"-u", "DISPLAY", "WAYLAND_DISPLAY=" + std::string(kSocket), "XDG_SESSION_TYPE=wayland"};
}

}  // namespace wardlyn::desktop

#include "app/guard_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dbus_guard_service.h"
#include "app/guard_dlg.h"
#include "app/unpin_command.h"
#include "arp/netlink/forged_answer_socket.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "arp/netlink/network_events.h"
#include "arp/netlink/nftables_arp_filter.h"
#include "arp/netlink/owner_probe_socket.h"
#include "platform/debug_output.h"
#include "platform/display_check.h"
#include "platform/module_path.h"
#include "platform/privileges.h"
#include "platform/process_hardening.h"
#include "platform/process_start.h"
#include "platform/session_end.h"
#include "platform/state_folder.h"
#include "platform/window_presence.h"
#include "res/templates.h"
#include "ui/qt_tray_shell.h"
#include "update/app_update_dlg.h"

namespace wardlyn {

namespace {

// Tells, in the program's language, what is missing to protect the gateway.
std::string PrivilegeNotice() {
    return MissingPrivilegesMessage(CurrentNetworkPrivileges(), GetModuleFileName(),
                                    PrivilegeReader::Window);
}

// Qt ends the process with exit() when it loses its X server, from deep inside
// the event loop. The binding must not outlive the program, so an exit
// handler lifts it while the dialog is running; exit() takes no context,
// hence the one pointer here.
CGuardDlg* g_dialogAtExit = nullptr;

void UnbindWhenTheDisplayIsLost() {
    CGuardDlg* dialog = std::exchange(g_dialogAtExit, nullptr);
    // After a hand-off the pin is the update's to pass on.
    if (dialog == nullptr || dialog->HandedOver() || !dialog->Guard().GatewayPinned()) return;
    dialog->OnDisplayLost();
    // Nothing of the window system may run any more, not even its clean-up:
    // the program has ended as 退出程序 ends it.
    std::fflush(nullptr);
    ::_exit(0);
}

class UnbindAtExit {
public:
    explicit UnbindAtExit(CGuardDlg& dialog) {
        static const bool registered = std::atexit(&UnbindWhenTheDisplayIsLost) == 0;
        if (registered) g_dialogAtExit = &dialog;
    }
    ~UnbindAtExit() { g_dialogAtExit = nullptr; }
    UnbindAtExit(const UnbindAtExit&) = delete;
    UnbindAtExit& operator=(const UnbindAtExit&) = delete;
};

// One window per user: a second start shows the first window and ends.
// The user's abstract name first, whatever the environment holds (sudo, su
// and a root console have no runtime folder); the runtime folder's socket
// when another user squats that name. Nowhere to meet: a window of its own.
std::optional<WindowPresence> ClaimTheWindow(bool& anotherShown) {
    anotherShown = false;
    ShowRequest request;
    // The desktop's leave to raise a window, for the window that shows itself.
    if (const char* token = ::secure_getenv("XDG_ACTIVATION_TOKEN"))
        request.activationToken = token;
    std::vector<PresenceAddress> places{PresenceAddress::OfUser(::geteuid())};
    const char* folder = ::secure_getenv("XDG_RUNTIME_DIR");
    if (folder != nullptr && *folder != '\0') places.push_back(PresenceAddress::InFolder(folder));
    for (const PresenceAddress& place : places) {
        auto claimed = WindowPresence::Claim(place, request);
        if (!claimed) {
            OutputDebugStringA(("Wardlyn: " + claimed.error().Describe() + "\n").c_str());
            continue;
        }
        anotherShown = !claimed->has_value();
        return std::move(*claimed);
    }
    return std::nullopt;
}

int RunMainDialog() {
    bool anotherShown = false;
    const std::optional<WindowPresence> presence = ClaimTheWindow(anotherShown);
    if (anotherShown) {
        OutputDebugStringA("Wardlyn: the window that runs already is shown\n");
        return 0;
    }
    NetlinkIpHelper ipHelper;
    QtTrayMenuHost trayMenuHost(kTrayMenuTemplate);
    QtTrayShell trayShell(trayMenuHost);
    DesktopLinkOpener linkOpener;
    GuardDlgServices services{.ipHelper = ipHelper,
                              .trayShell = trayShell,
                              .trayMenuHost = trayMenuHost,
                              .linkOpener = linkOpener};
    services.privilegeNotice = PrivilegeNotice();
    netlink::ForgedAnswerSocket attackWatch;
    services.attackWatch = &attackWatch;
    netlink::OwnerProbeSocket ownerProbe;
    services.ownerProbe = &ownerProbe;
    netlink::NftablesArpFilter arpFilter;
    services.arpFilter = &arpFilter;
    // The MACs that answered alone, remembered in the user's state folder;
    // none with raised capabilities.
    const auto knowledgeFolder = KnowledgeFolder();
    if (!knowledgeFolder) {
        OutputDebugStringA(
            ("Wardlyn: gateways are not remembered: " + knowledgeFolder.error().Describe() + "\n")
                .c_str());
    }
    GatewayKnowledge knowledge(knowledgeFolder ? *knowledgeFolder + "/gateways" : std::string());
    services.knowledge = &knowledge;
    services.openEvents = []() -> Result<std::unique_ptr<INetworkEvents>> {
        auto events = netlink::NetlinkEvents::Open();
        if (!events) return Fail(events.error());
        return std::make_unique<netlink::NetlinkEvents>(std::move(*events));
    };
    // Loud reports reach the user in the notification area when the window
    // is hidden there; the debug line is written in any case.
    services.notice = [&trayShell](const std::string& text) {
        trayShell.ShowMessage("Wardlyn", QString::fromStdString(text));
    };
    services.selfUpdate = WARDLYN_SELF_UPDATE != 0;
    services.mayProtect = CurrentNetworkPrivileges().Complete();
    DBusGuardService guardService;
    services.guardService = &guardService;

    CGuardDlg dialog(services);
    // Logout, SIGTERM, SIGHUP: the same ending as 退出程序, without asking.
    const SessionEnd sessionEnd([&dialog](int) { dialog.OnEndSession(); });
    if (!sessionEnd.Error().empty()) {
        OutputDebugStringA(("Wardlyn: " + sessionEnd.Error() + "\n").c_str());
    }
    const UnbindAtExit unbindAtExit(dialog);
    std::optional<QSocketNotifier> secondStarts;
    if (presence) {
        secondStarts.emplace(presence->Fd(), QSocketNotifier::Read);
        QObject::connect(&*secondStarts, &QSocketNotifier::activated, &dialog, [&] {
            const std::optional<ShowRequest> request = presence->TakeRequest();
            if (!request) return;
            // Qt's Wayland window raises itself with the token it finds here.
            if (!request->activationToken.empty()) {
                qputenv("XDG_ACTIVATION_TOKEN",
                        QByteArray::fromStdString(request->activationToken));
            }
            dialog.OnTrayShow();
        });
    }
    dialog.DoModal();
    return 0;
}

#if WARDLYN_SELF_UPDATE
// The window kept its pin through the hand-off, for the program that the
// update starts again. When none is started (the box was dismissed, or the
// start failed), nothing would defend or lift that pin: it is lifted here.
void LiftPinLeftForTheUpdate() {
    // Beside a running service the window wrote no pin: the pins are the
    // service's.
    if (DBusGuardService().Present()) return;
    NetworkPrivileges privileges = CurrentNetworkPrivileges();
    if (!privileges.netAdmin) {
        OutputDebugStringA("Wardlyn: cannot lift the gateway's pin: no CAP_NET_ADMIN\n");
        return;
    }
    NetlinkIpHelper ipHelper;
    netlink::NftablesArpFilter arpFilter;
    (void)RunUnpin(ipHelper, &arpFilter, OutputDebugStringA);
}

int RunUpdateDialog(const CommandLine& command) {
    bool restarted = false;
    try {
        CAppUpdateDlg dialog(DefaultUpdateServices(command.updateFolder));
        dialog.m_strAppPath = command.updateTarget;
        dialog.DoModal();
        restarted = dialog.Restarted();
    } catch (const std::exception& broken) {
        // The pass catches its own; this is the box itself failing.
        OutputDebugStringA((std::string("Update broken off: ") + broken.what() + "\n").c_str());
        restarted = StartProcess(command.updateTarget, {command.updateTarget});
    }
    if (!restarted) LiftPinLeftForTheUpdate();
    return 0;
}
#endif

}  // namespace

CGuardApp::CGuardApp(std::string programName, CommandLine command)
    : m_strProgramName(std::move(programName)), m_command(std::move(command)) {}

int CGuardApp::InitInstance() {
    // With raised capabilities, code is loaded only from the system's own
    // plugin folder, never from a path the environment names.
    if (IsSecureExecution()) {
        DropUserChosenCodePaths();
        QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
    }
    if (!DisplayNamed()) {
        std::fputs(NoDisplayMessage(), stderr);
        return kNoDisplayStatus;
    }
    // Qt never sees the user's command line: its own options load code
    // (-platformpluginpath, -plugin, ...) and the program uses none of them.
    int qtArgc = 1;
    char* qtArgv[] = {m_strProgramName.data(), nullptr};
    DisplayStartGuard displayStart;
    QApplication application(qtArgc, qtArgv);
    displayStart.Release();
    QApplication::setOrganizationName("Tarnbrook");
    QApplication::setApplicationName("Wardlyn");
    // Hidden in the notification area is still running.
    QApplication::setQuitOnLastWindowClosed(false);

#if WARDLYN_SELF_UPDATE
    if (m_command.mode == CommandLine::Mode::Update) return RunUpdateDialog(m_command);
#endif
    return RunMainDialog();
}

int RunDesktop(const std::string& programName, const CommandLine& command) {
    return CGuardApp(programName, command).InitInstance();
}

}  // namespace wardlyn

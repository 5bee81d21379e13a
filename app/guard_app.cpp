#include "app/guard_app.h"

#include <QApplication>
#include <QLibraryInfo>

#include <cstdio>

#include "app/guard_dlg.h"
#include "arp/netlink/forged_answer_socket.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "arp/netlink/network_events.h"
#include "platform/module_path.h"
#include "platform/privileges.h"
#include "platform/process_hardening.h"
#include "ui/qt_tray_shell.h"
#include "update/app_update_dlg.h"

namespace wardlyn {

namespace {

// Tells, in the program's language, what is missing to protect the gateway.
std::string PrivilegeNotice() {
    const NetworkPrivileges privileges = CurrentNetworkPrivileges();
    if (privileges.Complete()) return {};
    std::string missing;
    if (!privileges.netAdmin) missing = "CAP_NET_ADMIN";
    if (!privileges.netRaw) missing += missing.empty() ? "CAP_NET_RAW" : ", CAP_NET_RAW";
    return "Wardlyn 缺少修改ARP表所需的权限 (" + missing +
           "), 现在只能显示ARP表, 无法保护网关.\n\n"
           "请以 root 身份运行, 或执行一次:\n"
           "setcap cap_net_admin,cap_net_raw+ep " +
           GetModuleFileName();
}

int RunMainDialog() {
    NetlinkIpHelper ipHelper;
    QtTrayShell trayShell;
    QtTrayMenuHost trayMenuHost;
    DesktopLinkOpener linkOpener;
    GuardDlgServices services{.ipHelper = ipHelper,
                              .trayShell = trayShell,
                              .trayMenuHost = trayMenuHost,
                              .linkOpener = linkOpener};
    services.privilegeNotice = PrivilegeNotice();
    netlink::ForgedAnswerSocket attackWatch;
    services.attackWatch = &attackWatch;
    services.openEvents = []() -> IpResult<std::unique_ptr<INetworkEvents>> {
        auto events = netlink::NetlinkEvents::Open();
        if (!events) return std::unexpected(events.error());
        return std::make_unique<netlink::NetlinkEvents>(std::move(*events));
    };
    // Loud reports reach the user in the notification area when the window
    // is hidden there; the debug line is written in any case.
    services.notice = [&trayShell](const std::string& text) {
        trayShell.ShowMessage("Wardlyn", QString::fromStdString(text));
    };

    CGuardDlg dialog(services);
    dialog.DoModal();
    return 0;
}

}  // namespace

CGuardApp::CGuardApp(int argc, char** argv, CommandLine command)
    : m_argc(argc), m_argv(argv), m_command(std::move(command)) {}

int CGuardApp::InitInstance() {
    // With raised capabilities, code is loaded only from the system's own
    // plugin folder, never from a path the environment names.
    if (IsSecureExecution()) {
        DropUserChosenQtPaths();
        QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
    }
    QApplication application(m_argc, m_argv);
    QApplication::setOrganizationName("Tarnbrook");
    QApplication::setApplicationName("Wardlyn");
    // Hidden in the notification area is still running.
    QApplication::setQuitOnLastWindowClosed(false);

    if (m_command.mode == CommandLine::Mode::Update) {
        CAppUpdateDlg dialog(DefaultUpdateServices());
        dialog.m_strAppPath = m_command.updateTarget;
        dialog.DoModal();
        return 0;
    }
    return RunMainDialog();
}

int RunDesktop(int argc, char** argv, const CommandLine& command) {
    return CGuardApp(argc, argv, command).InitInstance();
}

}  // namespace wardlyn

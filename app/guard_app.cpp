#include "app/guard_app.h"

#include <QApplication>
#include <QLibraryInfo>

#include <cstdio>

#include "app/guard_dlg.h"
#include "arp/netlink/netlink_ip_helper.h"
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
    services.selfUpdate = WARDLYN_SELF_UPDATE != 0;

    CGuardDlg dialog(services);
    dialog.DoModal();
    return 0;
}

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
    // Qt never sees the user's command line: its own options load code
    // (-platformpluginpath, -plugin, ...) and the program uses none of them.
    int qtArgc = 1;
    char* qtArgv[] = {m_strProgramName.data(), nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setOrganizationName("Tarnbrook");
    QApplication::setApplicationName("Wardlyn");
    // Hidden in the notification area is still running.
    QApplication::setQuitOnLastWindowClosed(false);

#if WARDLYN_SELF_UPDATE
    if (m_command.mode == CommandLine::Mode::Update) {
        CAppUpdateDlg dialog(DefaultUpdateServices(m_command.updateFolder));
        dialog.m_strAppPath = m_command.updateTarget;
        dialog.DoModal();
        return 0;
    }
#endif
    return RunMainDialog();
}

int RunDesktop(const std::string& programName, const CommandLine& command) {
    return CGuardApp(programName, command).InitInstance();
}

}  // namespace wardlyn

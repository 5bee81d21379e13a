#include "platform/privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wardlyn {

namespace {

bool HasEffective(const __user_cap_data_struct (&data)[2], int capability) {
    const auto index = static_cast<unsigned>(capability) / 32;
    const auto bit = 1u << (static_cast<unsigned>(capability) % 32);
    return (data[index].effective & bit) != 0;
}

// The missing capabilities, each with its purpose, for a terminal.
std::string TerminalMessage(const NetworkPrivileges& privileges, const std::string& programPath,
                            InstallShape shape) {
    std::string missing;
    if (!privileges.netAdmin) missing = "CAP_NET_ADMIN (to change the neighbour table)";
    if (!privileges.netRaw) {
        if (!missing.empty()) missing += " and ";
        missing += "CAP_NET_RAW (to send ARP requests)";
    }
    std::string text = "Wardlyn lacks " + missing + ".\n";
    if (shape == InstallShape::WithService) {
        text += "The service protects without them: sudo systemctl enable --now wardlyn\n";
    }
    return text +
           "Run it as root, or grant the capabilities to the program once:\n"
           "    sudo setcap cap_net_admin,cap_net_raw+ep " +
           programPath + "\n";
}

// The window's notice: what is missing, and that only the list is shown.
// A build with its service first points to the service; the one-file build
// has none to start, so only root or the file's capabilities can help it.
std::string WindowMessage(const NetworkPrivileges& privileges, const std::string& programPath,
                          InstallShape shape) {
    std::string missing;
    if (!privileges.netAdmin) missing = "CAP_NET_ADMIN";
    if (!privileges.netRaw) missing += missing.empty() ? "CAP_NET_RAW" : ", CAP_NET_RAW";
    std::string text =
        "Wardlyn 缺少修改ARP表所需的权限 (" + missing + "), 现在只能显示ARP表, 无法保护网关.\n\n";
    if (shape == InstallShape::WithService) {
        text +=
            "请启动 wardlyn 服务 (systemctl enable --now wardlyn), 窗口会通过它保护网关;\n"
            "没有 systemd 的系统上, 请以 root 身份运行, 或执行一次:\n";
    } else {
        text += "请以 root 身份运行, 或执行一次:\n";
    }
    return text + "sudo setcap cap_net_admin,cap_net_raw+ep " + programPath;
}

}  // namespace

bool HasEffectiveCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // glibc has no wrapper for capget, and libcap would be a dependency for one call.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return HasEffective(data, capability);
}

NetworkPrivileges CurrentNetworkPrivileges() {
    return {HasEffectiveCapability(CAP_NET_ADMIN), HasEffectiveCapability(CAP_NET_RAW)};
}

InstallShape ThisInstallShape() {
    return WARDLYN_SELF_UPDATE ? InstallShape::OneFile : InstallShape::WithService;
}

std::string MissingPrivilegesMessage(const NetworkPrivileges& privileges,
                                     const std::string& programPath, PrivilegeReader reader,
                                     InstallShape shape) {
    if (privileges.Complete()) return {};
    return reader == PrivilegeReader::Window ? WindowMessage(privileges, programPath, shape)
                                             : TerminalMessage(privileges, programPath, shape);
}

}  // namespace wardlyn

#include "app/state_view.h"

namespace wardlyn {

namespace {

std::string Joined(const std::vector<std::string>& macs) {
    std::string text;
    for (const std::string& mac : macs) text += (text.empty() ? "" : ", ") + mac;
    return text;
}

}  // namespace

StateView ViewOf(const StateFacts& facts) {
    const bus::GuardStatus& status = facts.status;
    const std::string who = facts.byService ? " (wardlyn 服务)" : "";
    StateView view;
    if (status.state == "conflict") {
        // Nobody is blamed: which MAC is the gateway's is the person's word.
        std::vector<std::string> claimants;
        for (const bus::GuardStatus::Claimant& claimant : status.claimants) {
            claimants.push_back(
                claimant.maker.empty() ? claimant.mac : claimant.mac + " (" + claimant.maker + ")");
        }
        view.kind = StateKind::UnderAttack;
        view.line = "网关身份冲突: " + status.gateway + " 被 " + Joined(claimants) + " 声明" +
                    (status.gatewayMac.empty() ? ", 未绑定" : ", 保持绑定 " + status.gatewayMac) +
                    who;
        view.tip = "网关身份冲突, 请选择";
        return view;
    }
    if (status.state == "contested") {
        view.kind = StateKind::UnderAttack;
        view.line = "网关受到ARP欺骗: " + status.gateway + " 被多个MAC地址声明 (" +
                    Joined(status.contenders) + ")" +
                    (status.gatewayMac.empty() ? ", 未绑定" : ", 保持绑定 " + status.gatewayMac) +
                    who;
        view.tip = "网关受到ARP欺骗";
        return view;
    }
    if (status.state == "bound") {
        view.kind = facts.attackRecent ? StateKind::UnderAttack : StateKind::Protected;
        view.line = "网关已保护: " + status.gateway + " 绑定到 " + status.gatewayMac + who;
        if (facts.attackRecent) {
            view.line += "; 正在阻挡ARP欺骗 (已拦截 " + std::to_string(status.forgedAnswers) +
                         " 个伪造应答)";
        }
        view.tip = facts.attackRecent ? "网关已保护, 正在阻挡ARP欺骗" : "网关已保护";
        return view;
    }
    view.kind = StateKind::NotProtected;
    view.tip = "网关未受保护";
    if (!facts.byService && !facts.mayProtect) {
        view.line = "网关未受保护: 缺少权限; 请启动 wardlyn 服务 (systemctl enable --now wardlyn)";
    } else if (status.state == "lifted") {
        view.line = "网关未受保护: 保护已取消" + who;
    } else if (status.gateway.empty()) {
        view.line = "网关未受保护: 没有默认网关" + who;
    } else if (status.description.find("asking") != std::string::npos) {
        view.line = "正在查询网关 " + status.gateway + " 的MAC地址" + who;
    } else {
        view.line = "网关未受保护: 无法获取网关 " + status.gateway + " 的MAC地址" + who;
    }
    return view;
}

}  // namespace wardlyn

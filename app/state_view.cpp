#include "app/state_view.h"

#include <array>
#include <string_view>
#include <utility>

namespace wardlyn {

namespace {

std::string Joined(const std::vector<std::string>& macs) {
    std::string text;
    for (const std::string& mac : macs) text += (text.empty() ? "" : ", ") + mac;
    return text;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kEvidenceWords = {{
    {"pinned", "已绑定"},
    {"declared", "管理员指定"},
    {"trusted", "已信任"},
    {"corroborated", "已验证"},
    {"remembered", "曾见过"},
    {"answers-probes", "应答探测"},
    {"silent", "已无应答"},
    {"announced", "主动声明"},
    {"answered-alone", "单独应答"},
    {"answered-with-others", "与其他MAC同时应答"},
}};

bool InDoubt(const bus::GuardStatus& status) {
    return status.state == "conflict" || status.state == "contested";
}

// "02:00:5e:00:02:01 (Intel Corporate; 已绑定, 已验证)"
std::string ClaimantInWords(const bus::GuardStatus::Claimant& claimant) {
    std::string about = claimant.maker;
    const std::string did = EvidenceInWords(claimant.evidence);
    if (!did.empty()) about += (about.empty() ? "" : "; ") + did;
    return about.empty() ? claimant.mac : claimant.mac + " (" + about + ")";
}

// The first few senders of forged answers, "a, b 等": the rest would only
// push the line off the window.
std::string ForgersOf(const bus::GuardStatus& status) {
    constexpr std::size_t kNamed = 2;
    const auto& macs = status.attackerMacs;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < macs.size() && i < kNamed; ++i) named.push_back(macs[i]);
    return Joined(named) + (macs.size() > kNamed ? " 等" : "");
}

std::string CountOf(std::size_t count) {
    return count == 2 ? "两个" : count == 3 ? "三个" : "多个";
}

}  // namespace

std::vector<bus::GuardStatus::Claimant> ClaimantsOf(const bus::GuardStatus& status) {
    if (!InDoubt(status)) return {};
    if (!status.claimants.empty()) return status.claimants;
    std::vector<bus::GuardStatus::Claimant> claimants;
    for (const std::string& mac : status.contenders) claimants.push_back({mac, "", {}});
    return claimants;
}

std::string EvidenceInWords(const std::vector<std::string>& evidence) {
    std::string words;
    for (const auto& [token, word] : kEvidenceWords) {
        for (const std::string& given : evidence) {
            if (given != token) continue;
            words += (words.empty() ? "" : ", ") + std::string(word);
            break;
        }
    }
    return words;
}

TrustChoice TrustChoiceOf(const bus::GuardStatus& status) {
    TrustChoice choice;
    const auto claimants = ClaimantsOf(status);
    if (claimants.empty() || status.gateway.empty()) return choice;
    choice.gateway = status.gateway;
    choice.note = CountOf(claimants.size()) + "MAC地址都声称是网关 " + status.gateway +
                  ". 请选择您信任的那个 (需要管理员认证).";
    for (const auto& claimant : claimants) {
        choice.buttons.push_back("信任 " + claimant.mac +
                                 (claimant.maker.empty() ? "" : " (" + claimant.maker + ")"));
        choice.macs.push_back(claimant.mac);
    }
    return choice;
}

StateView ViewOf(const StateFacts& facts) {
    const bus::GuardStatus& status = facts.status;
    const std::string who = facts.byService ? " (wardlyn 服务)" : "";
    StateView view;
    if (InDoubt(status)) {
        // Two MACs claim the gateway and nothing known settles it: the
        // newcomer may be the real gateway, so nothing here accuses it.
        view.kind = StateKind::Conflict;
        std::vector<std::string> named;
        for (const auto& claimant : ClaimantsOf(status)) named.push_back(ClaimantInWords(claimant));
        view.line = "网关身份冲突: " + status.gateway + " 被多个MAC地址声明: " + Joined(named) +
                    (status.gatewayMac.empty() ? "; 未绑定" : "; 保持绑定 " + status.gatewayMac) +
                    who;
        view.tip = "网关身份冲突, 请选择";
        return view;
    }
    if (status.state == "bound") {
        const std::string pinned = "网关已保护: " + status.gateway + " 绑定到 " + status.gatewayMac;
        if (!facts.attackRecent) {
            view.kind = StateKind::Protected;
            view.line = pinned + who;
            view.tip = "网关已保护";
            return view;
        }
        // The attack first: a one-line banner shows only the start, and the
        // forger's MAC is what a person goes looking for.
        const std::string forgers = ForgersOf(status);
        view.kind = StateKind::UnderAttack;
        view.line = "正在阻挡ARP欺骗: " + (forgers.empty() ? "有设备" : forgers) + " 冒充网关 " +
                    status.gateway + " (已拦截 " + std::to_string(status.forgedAnswers) +
                    " 个伪造应答); " + pinned + who;
        view.tip = forgers.empty() ? "正在阻挡ARP欺骗, 网关已保护"
                                   : "正在阻挡ARP欺骗: " + forgers + " 冒充网关, 网关已保护";
        return view;
    }
    view.kind = StateKind::NotProtected;
    view.tip = "网关未受保护";
    if (!facts.byService && !facts.mayProtect) {
        view.line =
            facts.serviceInstalled
                ? "网关未受保护: 缺少权限; 请启动 wardlyn 服务 (systemctl enable --now wardlyn)"
                : "网关未受保护: 缺少权限; 请以 root 身份运行";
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

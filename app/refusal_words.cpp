#include "app/refusal_words.h"

#include <string_view>

namespace wardlyn {

namespace {

using bus::GuardRefusal;

// "没有" + this reads "the action was not done".
std::string Undone(std::optional<AskedAction> action) {
    if (!action) return "没有执行这个操作";
    switch (*action) {
        case AskedAction::Protect:
            return "没有保护网关";
        case AskedAction::Lift:
            return "没有取消保护";
        case AskedAction::Clear:
            return "没有清空列表";
        case AskedAction::Trust:
            return "没有信任这个MAC地址";
    }
    return "没有执行这个操作";
}

// The service's own words come from the bus: a line or two of them, never
// cut inside a character.
constexpr std::size_t kDetailShown = 240;  // bytes

std::string Bounded(std::string_view detail) {
    if (detail.size() <= kDetailShown) return std::string(detail);
    std::size_t end = kDetailShown;
    while (end > 0 && (static_cast<unsigned char>(detail[end]) & 0xC0) == 0x80) --end;
    return std::string(detail.substr(0, end)) + "…";
}

// What the kernel or the service said, on a line of its own.
std::string Said(const bus::GuardAnswer& answer) {
    return answer.detail.empty() ? std::string() : "\n" + Bounded(answer.detail);
}

}  // namespace

std::optional<std::string> RefusalWords(std::optional<AskedAction> action,
                                        const bus::GuardAnswer& answer) {
    if (answer.Done()) return std::nullopt;
    const std::string undone = Undone(action);
    switch (*answer.refusal) {
        case GuardRefusal::Dismissed:
            // The person cancelled the password dialog: nothing to tell.
            return std::nullopt;
        case GuardRefusal::AuthenticationNeeded:
            return "这个操作需要管理员的密码, 但这个桌面会话里没有 polkit 认证代理来询问密码, "
                   "所以" +
                   undone +
                   ".\n请启动桌面的认证代理 (例如 lxpolkit, polkit-gnome 或桌面自带的认证代理) "
                   "后再试一次, 或者请管理员来操作.";
        case GuardRefusal::NotAuthorised:
            return "polkit 没有允许这个操作: 管理员的密码不对, 或者这个用户不能执行这个操作, 所以" +
                   undone + ".\n请输入管理员的密码再试一次, 或者请管理员来操作.";
        case GuardRefusal::PolkitMissing:
            return "系统里没有 polkit, wardlyn 服务无法确认你的权限, 所以" + undone +
                   ".\n请管理员安装 polkitd 软件包 (sudo apt install polkitd) 后再试.";
        case GuardRefusal::PolkitUnanswered:
            return "polkit 没有回答, wardlyn 服务无法确认你的权限, 所以" + undone +
                   ".\n请稍后再试; 如果仍然这样, 请管理员检查 polkit 服务 "
                   "(systemctl status polkit).";
        case GuardRefusal::LimitsExceeded:
            return "等待认证的请求太多, 所以" + undone +
                   ".\n请先完成或关闭已经打开的密码窗口, 稍后再试.";
        case GuardRefusal::ServiceGone:
            return "wardlyn 服务没有回答 (它可能已经停止), 所以" + undone +
                   ".\n请管理员检查服务 (systemctl status wardlyn).";
        case GuardRefusal::WriteFailed:
            return "内核拒绝了写入, 所以" + undone + ":" + Said(answer) +
                   "\n网关现在的保护状态见主窗口.";
        case GuardRefusal::NoGateway:
            return "没有找到默认网关, 所以" + undone + ".\n请检查网络连接后再试.";
        case GuardRefusal::InvalidArgs:
            return "地址或MAC地址的格式不对, 所以" + undone + ".";
        case GuardRefusal::Failed:
            break;
    }
    return "wardlyn 服务" + undone + ":" + Said(answer);
}

}  // namespace wardlyn

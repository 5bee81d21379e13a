#include "platform/platform_failure.h"

#include <string_view>

namespace wardlyn {

namespace {

// The name in 'platform plugin "NAME"', empty without one.
std::string PluginNamed(std::string_view message) {
    constexpr std::string_view kMarker = "platform plugin \"";
    const auto at = message.find(kMarker);
    if (at == std::string_view::npos) return {};
    const auto start = at + kMarker.size();
    const auto end = message.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(message.substr(start, end - start));
}

// One line of Qt's, without what a terminal cannot show.
std::string OneLine(std::string_view message) {
    std::string line;
    bool broken = false;  // a line break since the last word
    for (const char c : message.substr(0, 400)) {
        if (c == '\n') {
            broken = true;
        } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
            if (broken && !line.empty()) line += "; ";
            broken = false;
            line += c;
        }
    }
    return line;
}

}  // namespace

std::string PlatformFailureMessage(const std::vector<std::string>& qtMessages) {
    std::vector<std::string> plugins;
    bool waylandMissing = false;
    for (const std::string& message : qtMessages) {
        const std::string plugin = PluginNamed(message);
        if (plugin.empty()) continue;
        bool known = false;
        for (const std::string& seen : plugins) known = known || seen == plugin;
        if (!known) plugins.push_back(plugin);
        if (plugin.starts_with("wayland") && message.find("Could not find") != std::string::npos) {
            waylandMissing = true;
        }
    }
    std::string named;
    for (const std::string& plugin : plugins) named += (named.empty() ? "" : ", ") + plugin;

    std::string text = "wardlyn: 无法打开窗口: Qt 的平台插件";
    text += named.empty() ? std::string("都") : " " + named + " ";
    text += "未能启动.\n";
    for (const std::string& message : qtMessages) text += "  Qt: " + OneLine(message) + "\n";
    if (waylandMissing) {
        text +=
            "缺少 Qt 的 Wayland 平台插件: 请安装 qt6-wayland (Debian 的 wardlyn-desktop 依赖它).\n";
    }
    return text + "`wardlyn --headless` 不需要窗口也能保护网关.\n";
}

}  // namespace wardlyn

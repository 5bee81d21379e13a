#include "app/list_command.h"

#include <cstdio>

#include "arp/gateway_guard.h"

namespace wardlyn {

namespace {

// Every label is a blank, four CJK characters and a blank: ten terminal cells.
constexpr const char* kHeading = " 主机类型   IP地址           MAC地址              绑定方式\n";
constexpr std::size_t kIpWidth = 15;

void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

std::string FormatArpList(const GatewayGuard& guard) {
    std::string out = kHeading;
    out.reserve(out.size() + guard.RowCount() * 80);
    for (std::size_t i = 0; i < guard.RowCount(); ++i) {
        const ArpListRow row = guard.Row(i);
        out += row.HostType();
        out += "  ";
        AppendPadded(out, row.Ip().view(), kIpWidth);
        out += "  ";
        out += row.Mac().view();
        out += "  ";
        out += row.BindType();
        out += '\n';
    }
    return out;
}

int RunList(IIpHelper& ipHelper) {
    // Debug texts are for the journal, not for the table on standard output.
    GatewayGuard guard(ipHelper, [](const char*) {});
    guard.FindGateway();
    if (const auto refreshed = guard.RefreshArpList(); !refreshed) {
        std::fprintf(stderr, "wardlyn: cannot read the ARP table: %s\n",
                     refreshed.error().Describe().c_str());
        return 1;
    }
    const std::string text = FormatArpList(guard);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace wardlyn

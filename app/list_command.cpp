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

std::string FormatArpList(const std::vector<ArpListRow>& rows) {
    std::string out = kHeading;
    out.reserve(out.size() + rows.size() * 80);
    for (const ArpListRow& row : rows) {
        out += row.hostType;
        out += "  ";
        AppendPadded(out, row.ip.view(), kIpWidth);
        out += "  ";
        out += row.mac.view();
        out += "  ";
        out += row.bindType;
        out += '\n';
    }
    return out;
}

int RunList(IIpHelper& ipHelper) {
    // Debug texts are for the journal, not for the table on standard output;
    // only the one saying that there is no table matters here.
    bool noTable = false;
    GatewayGuard guard(ipHelper, [&noTable](const char* text) {
        if (std::string_view(text) == GatewayGuard::kNoArpTableText) noTable = true;
    });
    guard.FindGateway();
    guard.RefreshArpList();
    if (noTable) {
        const auto& error = guard.LastError();
        std::fprintf(stderr, "wardlyn: cannot read the ARP table: %s\n",
                     error ? error->Describe().c_str() : "unknown error");
        return 1;
    }
    const std::string text = FormatArpList(guard.Rows());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace wardlyn

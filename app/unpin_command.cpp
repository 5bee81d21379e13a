#include "app/unpin_command.h"

#include <string>

#include "arp/address_text.h"

namespace wardlyn {

int RunUnpin(IIpHelper& ipHelper, const GatewayGuard::DebugSink& report) {
    GatewayGuard guard(ipHelper, [](const char*) {});
    guard.FindGateway();
    const auto ifIndex = guard.GatewayIfIndex();
    if (!ifIndex) {
        report("No default gateway: no pin to lift\n");
        return 0;
    }
    auto table = ipHelper.LoadIpNetTable(false);
    if (!table) {
        report(("Cannot read the ARP table: " + table.error().Describe() + "\n").c_str());
        return 1;
    }

    const std::string& gateway = guard.Record().m_strGatewayIP;
    int status = 0;
    bool found = false;
    for (MIB_IPNETROW row : *table) {
        if (row.dwIndex != *ifIndex || !guard.IsGatewayAddress(row.dwAddr) ||
            row.dwType != MIB_IPNET_TYPE_STATIC) {
            continue;
        }
        found = true;
        row.dwType = MIB_IPNET_TYPE_DYNAMIC;
        const std::string mac(MacText(row.bPhysAddr).view());
        if (auto written = ipHelper.SetIpNetEntry(row); !written) {
            report(("Cannot lift the pin of " + gateway + " (" + mac +
                    "): " + written.error().Describe() + "\n")
                       .c_str());
            status = 1;
            continue;
        }
        report(("Lifted the pin of " + gateway + " (" + mac + ")\n").c_str());
    }
    if (!found) report(("No pin of " + gateway + " to lift\n").c_str());
    return status;
}

}  // namespace wardlyn

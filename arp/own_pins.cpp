#include "arp/own_pins.h"

namespace wardlyn {

Result<std::vector<LiftedPin>> LiftOwnPins(IIpHelper& ipHelper) {
    auto table = ipHelper.LoadIpNetTable(false);
    if (!table) return Fail(table.error());
    std::vector<LiftedPin> lifted;
    for (const MIB_IPNETROW& row : *table) {
        if (!IsOwnPin(row)) continue;
        MIB_IPNETROW dynamic = row;
        dynamic.dwType = MIB_IPNET_TYPE_DYNAMIC;
        // One immediate retry, as every write of a pin has.
        auto written = ipHelper.SetIpNetEntry(dynamic);
        if (!written) written = ipHelper.SetIpNetEntry(dynamic);
        lifted.push_back({row, written ? std::nullopt : std::optional(written.error())});
    }
    return lifted;
}

}  // namespace wardlyn

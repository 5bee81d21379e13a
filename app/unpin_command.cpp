#include "app/unpin_command.h"

#include <string>

#include "arp/address_text.h"
#include "arp/own_pins.h"

namespace wardlyn {

int RunUnpin(IIpHelper& ipHelper, IArpFilter* arpFilter, const GatewayGuard::DebugSink& report) {
    if (arpFilter != nullptr) {
        if (auto removed = arpFilter->Remove(); !removed) {
            report(("Cannot remove the kernel's ARP rules: " + removed.error().Describe() + "\n")
                       .c_str());
        }
    }
    const auto lifted = LiftOwnPins(ipHelper);
    if (!lifted) {
        report(("Cannot read the ARP table: " + lifted.error().Describe() + "\n").c_str());
        return 1;
    }
    if (lifted->empty()) report("No pin of wardlyn's to lift\n");
    int status = 0;
    for (const LiftedPin& pin : *lifted) {
        const std::string what = Ipv4Text(pin.row.dwAddr).str() + " (" +
                                 MacText(pin.row.bPhysAddr).str() + ") on interface " +
                                 std::to_string(pin.row.dwIndex);
        if (pin.failure) {
            report(
                ("Cannot lift the pin of " + what + ": " + pin.failure->Describe() + "\n").c_str());
            status = 1;
        } else {
            report(("Lifted the pin of " + what + "\n").c_str());
        }
    }
    return status;
}

}  // namespace wardlyn

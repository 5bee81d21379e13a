#pragma once

// The pins this program wrote, wherever they are: each carries the
// program's mark in the kernel's table, so they are found after any restart
// and whatever the routes say now, and an administrator's permanent entries
// are never taken for them.

#include <optional>
#include <vector>

#include "arp/ip_helper.h"

namespace wardlyn {

struct LiftedPin {
    MIB_IPNETROW row;              // as it was: permanent, with its MAC
    std::optional<Error> failure;  // why it could not be lifted; none when lifted
};

// Turns every permanent entry of ours, on every interface, into an ordinary
// dynamic one with the same MAC, as 取消保护 writes it; every other entry
// stays as it is. The failure when the table cannot be read.
Result<std::vector<LiftedPin>> LiftOwnPins(IIpHelper& ipHelper);

}  // namespace wardlyn

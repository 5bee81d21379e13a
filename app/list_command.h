#pragma once

#include <string>
#include "arp/gateway_guard.h"
#include "arp/ip_helper.h"

namespace wardlyn {

// The rows as a terminal table: a heading line, then one line per row with
// the same four columns as the window's list.
std::string FormatArpList(const GatewayGuard& guard);

// --list: prints the ARP table once. Needs no privileges.
int RunList(IIpHelper& ipHelper);

}  // namespace wardlyn

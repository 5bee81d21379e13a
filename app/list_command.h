#pragma once

#include <string>
#include <vector>

#include "arp/arp_list_row.h"
#include "arp/ip_helper.h"

namespace wardlyn {

// The rows as a terminal table: a heading line, then one line per row with
// the same four columns as the window's list.
std::string FormatArpList(const std::vector<ArpListRow>& rows);

// --list: prints the ARP table once. Needs no privileges.
int RunList(IIpHelper& ipHelper);

}  // namespace wardlyn

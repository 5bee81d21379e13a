#pragma once

// The adapter list, put together from the links and the default routes.

#include <string>
#include <vector>

#include "arp/ip_types.h"
#include "arp/netlink/links.h"
#include "arp/netlink/routes.h"

namespace wardlyn::netlink {

// The non-loopback links in index order, each with the gateways of its
// default routes as dotted text, lowest metric first; "0.0.0.0" alone for a
// link without one.
AdapterList BuildAdapterList(std::vector<LinkInfo> links, std::vector<DefaultGateway> gateways);

}  // namespace wardlyn::netlink

#pragma once

// `wardlyn --known`, `--trust IP=MAC` and `--forget IP=MAC`: an
// administrator's view of, and word on, the gateways' MACs the service
// knows. While the service holds its bus name they go through its methods,
// so that polkit decides and the service pins a trusted MAC at once;
// without a service, root reads and edits the service's store directly.

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "arp/gateway_knowledge.h"
#include "bus/guard_service_bus.h"

namespace wardlyn {

using KnownRow = bus::GuardServiceBus::Known;

// The declared MACs first, then every record of the store; none: nothing.
std::vector<KnownRow> KnownRows(const GatewayKnowledge* knowledge);

// One line a MAC, with a heading; dates in UTC, "-" for a declared MAC.
std::string KnownTable(const std::vector<KnownRow>& rows);

// The file in which the service keeps what it learned: the packaged
// service's state folder when it is installed, else the folder a service
// run by root keeps (see ServiceKnowledgeFolder).
Result<std::string> ServiceStoreFile();

// Runs Mode::Known, Mode::Trust or Mode::Forget; the exit status.
int RunKnownCommand(const CommandLine& command);

}  // namespace wardlyn

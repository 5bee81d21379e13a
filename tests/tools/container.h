#pragma once

// A container booted by systemd-nspawn with its own systemd, as the service
// tests and the system tier run one: finding its init, running commands in
// it, and asking its systemd about the wardlyn service.

#include <sys/types.h>

#include <string>

#include "tests/tools/netns_lab.h"

namespace wardlyn::lab {

// The container's init: the child of systemd-nspawn that runs systemd; 0
// while there is none yet.
pid_t ContainerInit(pid_t nspawn);

// Runs command with sh in every namespace of the container whose init is
// init, with a clean environment; its output and standard error together.
CommandResult InContainer(pid_t init, const std::string& command);

// What wardlyn.service and systemd about it wrote to the journal since boot.
std::string ServiceJournal(pid_t init);
// The service's main process, "0" when it has none.
std::string ServiceMainPid(pid_t init);
bool ServiceActive(pid_t init);

// The PC's entry for the lab's gateway: pinned (permanent, the gateway's
// MAC), or lifted (a learned entry with the gateway's MAC).
bool GatewayPinned(const NetnsLab& lab);
bool GatewayLifted(const NetnsLab& lab);

}  // namespace wardlyn::lab

#pragma once

// `wardlyn --unpin`: lifts the pins that an ended wardlyn left behind (the
// service runs it after its main process stopped, however it stopped).

#include "arp/arp_filter.h"
#include "arp/gateway_guard.h"
#include "arp/ip_helper.h"

namespace wardlyn {

// Turns every pin that wardlyn wrote, on any interface and whatever the
// routes say now, into an ordinary dynamic entry with the same MAC, as
// 取消保护 writes it; an administrator's permanent entries and every other
// entry stay as they are. Says what it did through report. 0 when nothing
// of ours is left pinned (nothing to lift included), 1 when the table could
// not be read or a write failed. The kernel's ARP rules of ours go too
// (none: there are none to take): a rule must not outlive the pins it
// guarded; one that cannot go is told, and changes nothing of the status.
int RunUnpin(IIpHelper& ipHelper, IArpFilter* arpFilter, const GatewayGuard::DebugSink& report);

}  // namespace wardlyn

#pragma once

// `wardlyn --unpin`: lifts a pin that an ended wardlyn left behind (the
// service runs it after its main process stopped, however it stopped).

#include "arp/gateway_guard.h"
#include "arp/ip_helper.h"

namespace wardlyn {

// Turns the default gateway's permanent entries on its interface into
// ordinary dynamic ones with the same MAC, as 取消保护 writes them; other
// entries stay as they are. Says what it did through report. 0 when nothing
// is left pinned (nothing to lift included), 1 when a write failed.
int RunUnpin(IIpHelper& ipHelper, const GatewayGuard::DebugSink& report);

}  // namespace wardlyn

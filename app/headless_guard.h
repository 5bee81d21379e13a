#pragma once

// The headless mode's protection, without its loop: the start's ARP steps,
// one refresh per tick with a re-pin when the pinned entry was lost, and the
// unbind at the end.

#include "arp/gateway_guard.h"

namespace wardlyn {

class HeadlessGuard {
public:
    explicit HeadlessGuard(GatewayGuard& guard, GatewayGuard::DebugSink debug);

    // Finds the gateway, lists the table and binds. True when bound.
    bool Start();
    // Rebuilds the list; pins the gateway again if its entry was removed or
    // changed while bound.
    void Tick();
    // Lifts the binding on the way out.
    void Stop();

    bool Bound() const { return m_bound; }

private:
    GatewayGuard& m_guard;
    GatewayGuard::DebugSink m_debug;
    bool m_bound = false;
};

}  // namespace wardlyn

#pragma once

// The headless mode's protection, without its loop: the start's ARP steps,
// the kernel's network events, one refresh per tick, and the unbind at the
// end. The rules themselves are ProtectionKeeper's, shared with the window.

#include <functional>
#include <span>

#include "arp/gateway_guard.h"
#include "arp/protection_keeper.h"

namespace wardlyn {

class HeadlessGuard {
public:
    explicit HeadlessGuard(
        GatewayGuard& guard, GatewayGuard::DebugSink debug,
        std::function<ProtectionKeeper::Clock::time_point()> now = ProtectionKeeper::Clock::now);

    // Finds the gateway, lists the table and binds. True when bound.
    bool Start();
    // Rebuilds the list; pins the gateway again if its entry was removed or
    // changed while bound, and tries again while unbound.
    void Tick();
    // Acts on the kernel's events at once.
    void OnEvents(std::span<const NetworkEvent> events);
    // Takes the answers to the open question (see ProtectionKeeper::Question).
    void ContinueAsking() { m_keeper.ContinueAsking(); }
    // Declared and remembered MACs; none: nothing is known.
    void SetKnowledge(GatewayKnowledge* knowledge) { m_keeper.SetKnowledge(knowledge); }
    // Counts forged answers for the gateway while pinned; none: not counted.
    void SetAttackWatch(IForgedAnswerWatch* watch) { m_keeper.SetAttackWatch(watch); }
    // Asks the pinned MAC's owner by echo; none: its ARP replies alone show it.
    void SetOwnerProbe(IOwnerProbe* probe) { m_keeper.SetOwnerProbe(probe); }
    // The kernel's ARP rules beside the pins; none: the pins protect alone.
    void SetArpFilter(IArpFilter* filter) { m_keeper.SetArpFilter(filter); }
    void SetEventSink(ProtectionEventSink sink) { m_keeper.SetEventSink(std::move(sink)); }
    // The window's actions, asked for over the bus.
    void Protect() { m_keeper.Protect(); }
    // Lifts the protection; also with nothing pinned yet, which stays so.
    // The failure, saying what stays pinned, when the kernel refused a write.
    Result<void> Lift();
    Result<void> Clear();
    // Lifts every pin of ours on the way out.
    void Stop();
    // On the way out as the service: the pins stay for its stop command,
    // which lifts them, or keeps them for the next process to adopt.
    void HandOver();

    bool Bound() const { return m_keeper.State() == ProtectionState::Bound; }
    const ProtectionKeeper& Keeper() const { return m_keeper; }

private:
    GatewayGuard& m_guard;
    GatewayGuard::DebugSink m_debug;
    ProtectionKeeper m_keeper;
};

}  // namespace wardlyn

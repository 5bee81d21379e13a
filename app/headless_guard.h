#pragma once

// The headless mode's protection, without its loop: the start's ARP steps,
// the kernel's network events, one refresh per tick, and the unbind at the
// end. The rules themselves are ProtectionKeeper's, shared with the window.

#include <functional>
#include <span>
#include <string_view>

#include "arp/gateway_guard.h"
#include "arp/protection_keeper.h"
#include "bus/guard_answer.h"

namespace wardlyn {

// How a refused lift's detail begins when the gateway's pin did go and only
// another next hop's stays: the protection is off all the same. The detail
// crosses the bus as it is, so a window tells this case apart in both modes.
inline constexpr std::string_view kGatewayLiftedDetail = "the gateway's pin is lifted; ";

// True when answer refused a lift after the gateway's own pin was lifted.
bool GatewayLiftedIn(const bus::GuardAnswer& answer);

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
    void SetOwnerProbe(IOwnerProbe* probe) { m_keeper.SetOwnerProbe(probe); }
    // The kernel's ARP rules beside the pins; none: the pins protect alone.
    void SetArpFilter(IArpFilter* filter) { m_keeper.SetArpFilter(filter); }
    void SetEventSink(ProtectionEventSink sink) { m_keeper.SetEventSink(std::move(sink)); }
    // The window's actions, asked for over the bus or by the window's own
    // guard; each answer is done or names its one reason.
    // Protect: NoGateway when there is none to protect; the pin itself
    // follows as the network answers.
    bus::GuardAnswer Protect();
    // Lifts the protection; also with nothing pinned yet, which stays so
    // (done: the protection is off, as asked). WriteFailed, saying what stays pinned, when the
    // kernel refused a write (see kGatewayLiftedDetail).
    bus::GuardAnswer Lift();
    // NoGateway without an interface to flush, WriteFailed when refused.
    bus::GuardAnswer Clear();
    // A person's word on the gateway's MAC (see ProtectionKeeper::Trust):
    // WriteFailed when the pin was refused, Failed when the word was not kept.
    bus::GuardAnswer Trust(std::uint32_t address, const MacAddress& mac);
    bus::GuardAnswer Forget(std::uint32_t address, const MacAddress& mac);
    // The program's own start and end lines ("Init Wardlyn!"); a window says
    // them itself.
    void SetAnnounce(bool announce) { m_announce = announce; }
    // Lifts every pin of ours on the way out.
    void Stop();
    // Another guard (the service) takes the gateway: the pins stay for it to
    // adopt, without a gap, and this one forgets them and does nothing more
    // until asked to protect again.
    void Release() { m_keeper.Cleared(); }
    // On the way out as the service: the pins stay for its stop command,
    // which lifts them, or keeps them for the next process to adopt.
    void HandOver();

    bool Bound() const { return m_keeper.State() == ProtectionState::Bound; }
    const ProtectionKeeper& Keeper() const { return m_keeper; }

private:
    GatewayGuard& m_guard;
    GatewayGuard::DebugSink m_debug;
    ProtectionKeeper m_keeper;
    bool m_announce = true;
};

}  // namespace wardlyn

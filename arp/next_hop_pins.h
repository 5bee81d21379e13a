#pragma once

// The other next hops that carry default traffic beside the gateway that the
// kernel names for one lookup: the hops of a multipath default route, and
// default routes of equal metric. The kernel spreads connections over all
// of them, so each is pinned as the gateway is: when one MAC answers alone,
// or the administrator declared it. A pin is written back when it goes, and
// lifted when its hop no longer carries the default traffic.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "arp/gateway_identity.h"
#include "arp/gateway_knowledge.h"
#include "arp/ip_helper.h"

namespace wardlyn {

class NextHopPins {
public:
    using DebugSink = std::function<void(const char*)>;

    NextHopPins(IIpHelper& ipHelper, DebugSink debug);

    void SetKnowledge(GatewayKnowledge* knowledge) { m_knowledge = knowledge; }

    // Brings the pins in line with the routes of now, beside gateway: pins of
    // hops that went are lifted, pins that went missing or changed are
    // written back without asking anyone, and with mayAsk the hops not yet
    // pinned are asked for, one after the other, and each is pinned when one
    // MAC answers alone. mayAsk is for a change of the routes or the user's
    // request; a tick only keeps what is pinned, so that no hop is asked by
    // broadcast every few seconds.
    void Follow(const GatewayIdentity& gateway, bool mayAsk);

    // The question open for a hop, none when none is. The owner's loop
    // watches it as it watches the gateway's, and calls Continue: a silent
    // hop holds nothing up.
    const IArpQuestion* Question() const { return m_asked ? m_asked->question.get() : nullptr; }
    void Continue();

    // Lifts every pin of the other hops: they become dynamic entries. A pin
    // the kernel refused twice stays held; the first such failure.
    [[nodiscard]] Result<void> Lift();
    // The table was cleared: the pins go with it. A flush leaves permanent
    // entries alone, so each is deleted by name.
    void Clear();

    // A hop's pin is never moved on its owner's silence alone. While the PC
    // sends through a pinned hop (sentThrough: the pinned addresses whose
    // traffic grew since the last tick), its MAC is asked alone by unicast,
    // one hop at a time; when it has left kSilentAsks such asks in a row
    // unanswered, the hop is asked by broadcast, as the kernel itself would
    // ask without the program, and a MAC that answers alone takes the pin
    // (a router replaced). An idle hop is asked nothing.
    void KeepOwnersInSight(std::span<const std::uint32_t> sentThrough);
    static constexpr int kSilentAsks = 3;

    // The pins held, as written.
    const std::vector<MIB_IPNETROW>& Pins() const { return m_pins; }
    bool IsPinnedHop(std::uint32_t ifIndex, std::uint32_t address) const;

private:
    std::vector<GatewayIdentity> OtherHops(const GatewayIdentity& gateway);
    void AskNext();
    struct Asked;
    void Answered(const Asked& asked, const Result<ArpReply>& reply);
    void OwnerAnswered(const Asked& asked, const Result<ArpReply>& reply);
    void Replaced(const Asked& asked, const Result<ArpReply>& reply);
    void PinHop(const GatewayIdentity& hop, const MacAddress& mac);
    void DropQuestions();

    struct Asked {
        GatewayIdentity hop;
        std::unique_ptr<IArpQuestion> question;
        // A hop not yet pinned, its pin's owner asked alone, or everyone
        // asked since that owner is silent while the PC sends through it.
        enum class Why { Pin, OwnerCheck, Replace } why = Why::Pin;
        MacAddress pinned{};
    };

    IIpHelper& m_ipHelper;
    DebugSink m_debug;
    GatewayKnowledge* m_knowledge = nullptr;
    std::vector<MIB_IPNETROW> m_pins;
    std::optional<Asked> m_asked;                 // the hop being asked
    std::vector<GatewayIdentity> m_queue;         // the hops to ask after it
    std::map<GatewayIdentity, int> m_silentAsks;  // unanswered owner asks in a row, by hop
};

}  // namespace wardlyn

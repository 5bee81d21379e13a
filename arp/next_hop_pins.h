#pragma once

// The other next hops that carry default traffic beside the gateway that the
// kernel names for one lookup: the hops of a multipath default route, and
// default routes of equal metric. The kernel spreads connections over all
// of them, so each is pinned as the gateway is: when one MAC answers alone,
// or the administrator declared it. A pin is written back when it goes, and
// lifted when its hop no longer carries the default traffic.

#include <functional>
#include <memory>
#include <optional>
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

    // The pins held, as written.
    const std::vector<MIB_IPNETROW>& Pins() const { return m_pins; }
    bool IsPinnedHop(std::uint32_t ifIndex, std::uint32_t address) const;

private:
    std::vector<GatewayIdentity> OtherHops(const GatewayIdentity& gateway);
    void AskNext();
    void Answered(const GatewayIdentity& hop, const Result<ArpReply>& reply);
    void PinHop(const GatewayIdentity& hop, const MacAddress& mac);
    void DropQuestions();

    struct Asked {
        GatewayIdentity hop;
        std::unique_ptr<IArpQuestion> question;
    };

    IIpHelper& m_ipHelper;
    DebugSink m_debug;
    GatewayKnowledge* m_knowledge = nullptr;
    std::vector<MIB_IPNETROW> m_pins;
    std::optional<Asked> m_asked;          // the hop being asked
    std::vector<GatewayIdentity> m_queue;  // the hops to ask after it
};

}  // namespace wardlyn

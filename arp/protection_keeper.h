#pragma once

// Keeps the gateway protected through whatever the network does, by one set
// of rules that the headless mode and the window share. It holds the state
// of the protection (bound, unbound, contested, lifted by the user), takes
// the kernel's network events and the periodic tick, and makes every choice:
// whom to believe when the gateway is resolved, what settles a contest, when
// a pin goes back, when the gateway's MAC may change, which other next hops
// are pinned. The guard only asks, reads and writes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "arp/arp_filter.h"
#include "arp/arp_filter_sync.h"
#include "arp/claimant.h"
#include "arp/forged_answer_watch.h"
#include "arp/gateway_guard.h"
#include "arp/gateway_knowledge.h"
#include "arp/lift_result.h"
#include "arp/network_event.h"
#include "arp/next_hop_pins.h"
#include "arp/owner_life.h"
#include "arp/owner_probe.h"
#include "arp/protect_result.h"
#include "arp/protection_event.h"
#include "arp/report_limiter.h"

namespace wardlyn {

enum class ProtectionState {
    Unbound,    // not pinned: no gateway, no answer, or the write failed
    Bound,      // the gateway's MAC is pinned
    Contested,  // several MACs claim the gateway; nothing new is pinned
    Lifted,     // the user lifted the protection; nothing is done on its own
    // A MAC other than the known one claims the gateway and what is vouched
    // cannot settle it: the pin (if any) stays as it was, nobody is blamed,
    // and a person chooses.
    Conflict,
};

const char* StateName(ProtectionState state);

class ProtectionKeeper {
public:
    using Clock = std::chrono::steady_clock;
    // Loud reports: a contested gateway, an attack. The window shows them in
    // the notification area; the debug line is written in any case.
    using Notify = std::function<void(const std::string& text)>;

    ProtectionKeeper(GatewayGuard& guard, GatewayGuard::DebugSink debug, Notify notify = {},
                     std::function<Clock::time_point()> now = Clock::now);

    // The start's ARP steps: find the gateway, list the table, protect.
    ProtectionState Start();
    // The user asks for protection (保护网关): the choice is "protected"
    // again, and the gateway is resolved and pinned by the rules.
    ProtectionState Protect();
    // The user lifts the protection (取消保护): the pins become dynamic,
    // an administrator's too, for the user asked, and nothing is pinned on
    // its own until the user asks again; also when nothing was pinned yet.
    // The gateway's pin goes first: when the kernel refuses it, nothing is
    // written and the protection stands as it was.
    [[nodiscard]] LiftResult Lift();
    // The program ends (exit, SIGTERM, the display lost): every pin of ours
    // is lifted, wherever it is; an administrator's pin of the gateway stays.
    void Leave();
    // The user cleared the table (清空列表): the pin went with the flush,
    // and the protection stays off until the user asks again.
    void Cleared();
    // A person's choice of the gateway's MAC: the store trusts mac for
    // address; when address is the gateway, mac is pinned now, as a
    // declared MAC is, and a contest ends bound. The store's failure to save
    // is returned after the pin (the word holds for this run); so is a
    // refused write, and then nothing is pinned.
    Result<void> Trust(std::uint32_t address, const MacAddress& mac);
    // A person forgets one remembered MAC of address; NotFound when it was
    // not known. The pin stays as it is.
    Result<void> Forget(std::uint32_t address, const MacAddress& mac);

    // Declared and remembered MACs; none: nothing is known. Must outlive
    // the keeper.
    void SetKnowledge(GatewayKnowledge* knowledge) {
        m_knowledge = knowledge;
        m_nextHops.SetKnowledge(knowledge);
    }
    // Where forged answers for the pinned gateway are counted; none: not
    // counted. Must outlive the keeper.
    void SetAttackWatch(IForgedAnswerWatch* watch) { m_watch = watch; }
    // Where the pinned MAC's owner is asked by echo (see OwnerLife); none:
    // it is heard only through ARP. Must outlive the keeper.
    void SetOwnerProbe(IOwnerProbe* probe) { m_ownerProbe = probe; }
    // Where the kernel's ARP rules that guard the pins are written; none:
    // the pins protect alone. Must outlive the keeper.
    void SetArpFilter(IArpFilter* filter) { m_filter.SetFilter(filter); }
    // Where each change of state goes as an event besides (or instead of)
    // its debug line.
    void SetEventSink(ProtectionEventSink sink) { m_events = std::move(sink); }
    // Who made a claimant's card, "" when unknown; the system's registry
    // unless set.
    using MakerLookup = std::function<std::string(const MacAddress&)>;
    void SetMakers(MakerLookup makers) { m_makers = std::move(makers); }

    // The periodic list rebuild, with a re-pin if the entry went missing, a
    // new try while unbound, and the count of forged answers while pinned.
    void Tick();
    // Handles a batch of the kernel's events at once.
    void OnEvents(std::span<const NetworkEvent> events);

    // The question the network is being asked (the gateway's resolution
    // first, else another next hop's), none when none is open. The owner's
    // loop watches its descriptor and deadline beside the events and the
    // tick, and calls ContinueAsking, so that nothing waits for a slow or
    // silent gateway: a removed pin is written back meanwhile as at any
    // other time.
    const IArpQuestion* Question() const {
        return m_resolution ? m_resolution->question.get() : m_nextHops.Question();
    }
    void ContinueAsking();

    ProtectionState State() const { return m_state; }
    // The gateway's identity is in doubt: the state becomes Conflict with
    // these claimants (in the order they are shown), the pin stays as it is
    // (HoldsPin() stays true when a pin was held), and one IdentityConflict
    // event says so, as loudly and as seldom as a contest. why: a few words
    // the line gives after the claimants, may be empty. Nothing while the
    // user has lifted the protection.
    void EnterConflict(std::vector<ClaimantFacts> claimants, const std::string& why);
    // The MACs that claim the gateway while Contested or Conflict, with what
    // each did; empty otherwise.
    std::vector<ClaimantFacts> Claimants() const;
    // The maker of a claimant's MAC, "" when unknown or locally administered.
    std::string ClaimantMaker(const MacAddress& mac) const;
    // Forged answers for the gateway counted while pinned, in all.
    std::uint64_t ForgedAnswersSeen() const { return m_forgedTotal; }
    // MACs whose forged answers are counted one by one: bounded, whatever a
    // flood of new MACs sends.
    std::size_t AttackersTracked() const { return m_attackers.size(); }
    // The senders of the forged answers read last while pinned, the most
    // answers first; empty before any.
    const std::vector<MacAddress>& LastAttackers() const { return m_lastAttackers; }
    // Pins written back after someone removed or changed them, and after
    // the link or the adapter took them; resolutions that found the gateway
    // contested. Each counted, however few of them are told.
    std::uint64_t Repins() const { return m_repins; }
    std::uint64_t LinkRepins() const { return m_linkRepins; }
    std::uint64_t Contests() const { return m_contests; }
    // ICMP redirects the kernel's rules of ours refused, in all.
    std::uint64_t RedirectsRefused() const { return m_redirectsRefused; }
    const ProtectResult& LastResult() const { return m_lastResult; }
    // True while the table should hold the pin: bound, or contested with the
    // earlier pin of one of the contenders kept.
    bool HoldsPin() const;
    // "bound", "unbound (no answer)", "contested"... for log lines.
    std::string Describe() const;

private:
    void Debug(const std::string& text) const;
    void Loud(const std::string& key, const std::string& text,
              std::optional<ProtectionEventKind> kind = std::nullopt,
              std::vector<std::string> otherMacs = {});
    // The pair an event replaces: its address and MAC as text.
    struct PinnedPair {
        std::string ip;
        std::string mac;
    };
    void Emit(ProtectionEventKind kind, const std::string& text,
              std::vector<std::string> otherMacs = {}, PinnedPair previous = {});
    void SetState(ProtectionState state);
    // What the store knows of a contender, as evidence flags.
    std::uint32_t KnownEvidence(std::uint32_t address, const MacAddress& mac) const;
    // "02:..:01 (pinned, corroborated; maker Foo) and 02:..:66 (announced;
    // locally administered)".
    std::string ClaimantsText(const std::vector<ClaimantFacts>& claimants) const;
    std::vector<ClaimantReport> ClaimantReports() const;
    void TryProtect();
    void FindGateway();
    // The other next hops of the default traffic, unless the user lifted
    // the protection.
    void FollowOtherNextHops(bool mayAsk);
    std::string NextHopsPinned() const;  // "; next hop A pinned to M" each
    // Resolves and pins by the rules. knownPin: the gateway's pin known
    // from before (a link came back) stays unless its owner is gone; one
    // lone answer of another MAC does not replace it.
    void Verify(bool knownPin);
    // The rest of Verify, and of the owner's check, once the answer is in.
    void Verified(bool knownPin, const ProtectResult& result);
    // A known pin put back after a link bounce stays through this answer;
    // one lone other MAC is reported.
    bool KeepsKnownPin(const ProtectResult& result);
    void PaceNextTry(const ProtectResult& result);
    void OwnerChecked(const ProtectResult& result);
    // A tentative pin is asked about by broadcast now and then, while the
    // pin holds the entry: each lone answer earns it trust, any rival makes
    // a conflict.
    void CorroborateTentativePin();
    void Corroborated(const ProtectResult& result);
    // The pin is the gateway's known identity: an administrator's, declared,
    // trusted, or corroborated. Without any knowledge kept, the pin is the
    // only word there is.
    bool PinVouched() const;
    ClaimantFacts PinnedClaimant() const;
    // Rivals claimed the address of a pin that is not yet vouched: a
    // conflict, not an attack, with the pin kept as it is.
    void ConflictWithRivals(const std::vector<ClaimantFacts>& rivals, const std::string& why);

    // One resolution of the gateway, from the first word to the pin. The
    // order of whom to believe is the administrator's own pin, a declared
    // MAC, a remembered MAC asked by unicast, and only then everyone by
    // broadcast; what is known settles a contest; a found pin of one of the
    // contenders stays. The loop never waits: the question is watched by
    // the owner's loop.
    enum class Purpose {
        Verify,          // pin whatever answers alone
        VerifyKnownPin,  // a link came back: one lone other MAC is reported
        OwnerCheck,      // the pinned MAC's owner is gone
        Corroborate,     // a tentative pin: does it still answer alone?
    };
    struct Resolution {
        // Written out (not "= default"), so that clang sees at once that
        // optional<Resolution> can emplace one: it reads the initialisers
        // below only once the keeper is complete, and until then takes
        // Resolution for a type that cannot be made. The members still start
        // as written.
        Resolution() {}

        Purpose purpose = Purpose::Verify;
        enum class Stage { Remembered, Everyone } stage = Stage::Everyone;
        std::uint32_t address = 0;  // the gateway asked for
        // The kernel's entry before everyone was asked, and whether it was
        // held as permanent meanwhile.
        std::optional<MIB_IPNETROW> before;
        bool held = false;
        std::unique_ptr<IArpQuestion> question;
    };
    // The result when it is known at once, none while the network is asked.
    std::optional<ProtectResult> BeginResolution(Purpose purpose);
    std::optional<ProtectResult> AdvanceResolution();
    // Drops the question, if any: the kernel's entry held meanwhile goes
    // back as it was.
    void CancelAsking();
    void Resolved(Purpose purpose, const ProtectResult& result);
    std::optional<ProtectResult> AdoptAdministratorsPin();
    std::optional<ProtectResult> PinDeclaredMac();
    bool AskRemembered();
    std::optional<ProtectResult> RememberedAnswered(const Result<ArpReply>& reply);
    void AskEveryone();
    ProtectResult EveryoneAnswered(Result<ArpReply> reply, const Resolution& resolution);
    ProtectResult SettleContest(const ArpReply& reply, const Resolution& resolution);
    // Pins mac for the gateway: bound, or why the write failed.
    ProtectResult PinMac(const MacAddress& mac, PinSource source);

    bool RepinNow(const char* why, ProtectionEventKind kind = ProtectionEventKind::Repinned);
    void EnsurePinned();
    void FollowNetwork(bool linkCameBack);
    bool IsOurPin(const NetworkEvent& event) const;
    void WatchAttacks();
    // The redirects refused since the last tick, told per interface at the
    // pace of the other reports; the untold ones are summed into the next.
    void ReportRefusedRedirects();
    // The kernel's ARP rules follow the pins held now, the gateway's also
    // while it waits for its link.
    void FollowPinsInFilter();
    class FilterFollows;
    void KeepOwnerInSight();
    bool PinDeclared() const;
    void ReportSettledContest(const outcome::Bound& bound);

    std::optional<Resolution> m_resolution;  // the one that asks
    std::string m_ownerBefore;               // the pinned MAC when the owner's check began

    GatewayGuard& m_guard;
    GatewayGuard::DebugSink m_debug;
    GatewayKnowledge* m_knowledge = nullptr;
    // The other next hops of the default traffic, pinned beside the gateway.
    NextHopPins m_nextHops;
    Notify m_notify;
    std::function<Clock::time_point()> m_now;
    ProtectionState m_state = ProtectionState::Unbound;
    ProtectResult m_lastResult = outcome::NoGateway{};
    // The conflict's claimants, why it is one, and whether a pin was held
    // when it began (and so still is).
    std::vector<ClaimantFacts> m_claimants;
    std::string m_conflictWhy;
    bool m_conflictKeepsPin = false;
    MakerLookup m_makers;
    std::map<std::uint32_t, bool> m_linkUp;  // by interface, as last reported
    ReportLimiter m_reports{std::chrono::minutes(1)};
    std::string m_lastRepinFailure;
    // The pin was lost with the link and goes back when the gateway returns.
    bool m_pinAwaitsLink = false;
    std::uint32_t m_pinnedOnLink = 0;  // where it was written while it waited
    bool m_stateReported = false;      // the first state is always told
    std::string m_reportedPin;         // "IP MAC" of the last pinned entry told
    IForgedAnswerWatch* m_watch = nullptr;
    IOwnerProbe* m_ownerProbe = nullptr;
    std::vector<std::uint32_t> m_sentThrough;  // the pins the PC used since the last tick
    ArpFilterSync m_filter;
    ProtectionEventSink m_events;
    MIB_IPNETROW m_watched{};                         // the pin the watch is armed for
    std::map<MacAddress, std::uint64_t> m_attackers;  // forged answers read, per MAC
    std::vector<MacAddress> m_lastAttackers;
    std::uint64_t m_forgedTotal = 0;
    std::uint64_t m_repins = 0;
    std::uint64_t m_linkRepins = 0;
    std::uint64_t m_contests = 0;
    std::uint64_t m_redirectsRefused = 0;
    std::map<std::string, std::uint64_t> m_redirectsUntold;  // by interface name
    static constexpr int kAttackLinesPerMinute = 3;
    // Ticks try again after no answer 3 s later at first, then ever less
    // often, up to every 30 s.
    static constexpr Clock::duration kFirstRetry = std::chrono::seconds(3);
    static constexpr Clock::duration kLongestRetry = std::chrono::seconds(30);
    Clock::duration m_tryDelay{};
    Clock::time_point m_nextTry{};
    Clock::time_point m_attackMinute{};
    int m_attackLines = 0;
    // A contest is not asked about on every tick: each round of
    // broadcast requests invites the attacker's answer into the kernel's
    // entry. The next try comes a minute later, then ever less often.
    static constexpr Clock::duration kFirstContestRetry = std::chrono::minutes(1);
    static constexpr Clock::duration kLongestContestRetry = std::chrono::minutes(15);
    // A known pin is given up only on evidence that its owner is gone (see
    // OwnerLife): it stopped answering the probes it used to answer and a
    // rival claims its address. Then the gateway is asked by broadcast at
    // most this often, and only a MAC that answers alone takes the pin.
    static constexpr Clock::duration kOwnerCheckEvery = std::chrono::seconds(30);
    OwnerLife m_ownerLife;  // of the pin held now
    // What the probes and the kernel said since the last tick.
    void HearOwner();
    static constexpr Clock::duration kCorroborateEvery = std::chrono::minutes(20);
    Clock::time_point m_nextCorroboration{};
    // A lone answer pinned while vouched MACs of the gateway were silent: a
    // conflict, told once the pin is in.
    std::vector<ClaimantFacts> m_pendingConflict;
    static constexpr std::size_t kMaxClaimants = 8;
    Clock::time_point m_nextOwnerCheck{};  // the next resolution while it is gone
};

}  // namespace wardlyn

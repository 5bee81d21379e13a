#include "arp/protection_keeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arp/address_text.h"
#include "arp/gateway_knowledge.h"
#include "tests/fakes/fake_arp_filter.h"
#include "tests/fakes/fake_ip_helper.h"
#include "tests/fakes/fake_owner_probe.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;

constexpr MacAddress kNewRouterMac{0x02, 0x00, 0x5E, 0x00, 0x02, 0xFE};
constexpr MacAddress kHostMac4{0x02, 0x00, 0x5E, 0x00, 0x02, 0x04};

using Kind = NetworkEvent::Kind;

// The store's wall clock in these tests: far from the epoch, as a real one.
constexpr std::int64_t kWallStart = 1'700'000'000;

// A record that earned its standing: answered alone in three resolutions
// spread over an hour, with no rival.
void Corroborate(GatewayKnowledge& knowledge, std::int64_t& wall, std::uint32_t address,
                 const MacAddress& mac) {
    for (int sighting = 0; sighting < 3; ++sighting) {
        (void)knowledge.Sighted(address, mac);
        wall += GatewayKnowledge::kCorroborationSpan / 2;
    }
}

NetworkEvent Neighbour(Kind kind, std::uint32_t ifIndex, const char* ip, MacAddress mac,
                       std::uint32_t type) {
    NetworkEvent event;
    event.kind = kind;
    event.ifIndex = ifIndex;
    event.address = InetAddr(ip);
    event.mac = mac;
    event.type = type;
    return event;
}

NetworkEvent Link(std::uint32_t ifIndex, bool up) {
    NetworkEvent event;
    event.kind = Kind::Link;
    event.ifIndex = ifIndex;
    event.up = up;
    return event;
}

NetworkEvent Simple(Kind kind) {
    NetworkEvent event;
    event.kind = kind;
    return event;
}

// The test network's PC with the gateway pinned, the kernel's events fed by
// hand and a clock of the test's own.
class KeeperTest : public ::testing::Test {
protected:
    KeeperTest() { net.SetUpPcWithGateway(); }

    void StartBound() {
        ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
        // The link is known to be up from the start's events.
        Feed({Link(2, true)});
        Clear();
    }
    void Feed(std::vector<NetworkEvent> events) { keeper.OnEvents(events); }
    // The keeper's events from now on, as the journal would take them.
    void RecordEvents() {
        keeper.SetEventSink([this](const ProtectionEvent& event) {
            recorded.push_back(event);
            return true;
        });
    }
    std::ptrdiff_t Told(ProtectionEventKind kind) const {
        return std::count_if(recorded.begin(), recorded.end(),
                             [kind](const ProtectionEvent& event) { return event.kind == kind; });
    }
    void Clear() {
        net.calls.clear();
        debug.clear();
        notes.clear();
    }
    const MIB_IPNETROW* Pin(std::uint32_t ifIndex = 2, const char* ip = "192.0.2.1") const {
        const MIB_IPNETROW* row = net.Find(ifIndex, ip);
        return row != nullptr && row->dwType == MIB_IPNET_TYPE_STATIC ? row : nullptr;
    }

    FakeIpHelper net;
    std::vector<std::string> debug;
    std::vector<std::string> notes;
    std::vector<ProtectionEvent> recorded;  // by RecordEvents
    // Far from the clock's epoch, as on a machine up for a while: a time
    // point left at its default must not pass for one long ago.
    ProtectionKeeper::Clock::time_point now = ProtectionKeeper::Clock::time_point{} + 24h * 400;
    GatewayGuard guard{net, [this](const char* text) { debug.emplace_back(text); }};
    ProtectionKeeper keeper{guard, [this](const char* text) { debug.emplace_back(text); },
                            [this](const std::string& text) { notes.push_back(text); },
                            [this] { return now; }};
};

// --- the pinned entry ------------------------------------------------------

struct TamperCase {
    const char* name;
    NetworkEvent event;
};

class PinnedEntryEvents : public KeeperTest, public ::testing::WithParamInterface<TamperCase> {};

// Whatever the kernel says happened to the pinned entry, the known row goes
// back at once, without asking the network and without waiting for a tick.
TEST_P(PinnedEntryEvents, PinGoesBackAtOnce) {
    StartBound();
    net.table.clear();
    Feed({GetParam().event});
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4"));
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
    EXPECT_THAT(debug, Contains(HasSubstr("pinned 02-00-5e-00-02-01 again")));
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
}

INSTANTIATE_TEST_SUITE_P(
    Events, PinnedEntryEvents,
    ::testing::Values(
        TamperCase{"Deleted", Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)},
        TamperCase{"MadeDynamic", Neighbour(Kind::Neighbour, 2, "192.0.2.1", kGatewayMac, 3)},
        TamperCase{"Forged", Neighbour(Kind::Neighbour, 2, "192.0.2.1", kAttackerMac, 4)},
        TamperCase{"EventsLost", Simple(Kind::Lost)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KeeperTest, OwnPinAndOtherEntriesAreLeftAlone) {
    StartBound();
    Feed({Neighbour(Kind::Neighbour, 2, "192.0.2.1", kGatewayMac, 4),
          Neighbour(Kind::NeighbourGone, 2, "192.0.2.20", kAttackerMac, 3),
          Neighbour(Kind::Neighbour, 3, "192.0.2.1", kAttackerMac, 3)});
    EXPECT_THAT(net.calls, IsEmpty());
    EXPECT_THAT(debug, IsEmpty());
}

// A flush notifies the deletion, then our write notifies the pin: the batch's
// last word about the entry counts, so nothing is written twice.
TEST_F(KeeperTest, OnlyTheLastWordOfABatchCounts) {
    StartBound();
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4),
          Neighbour(Kind::Neighbour, 2, "192.0.2.1", kGatewayMac, 4)});
    EXPECT_THAT(net.calls, IsEmpty());
}

TEST_F(KeeperTest, LiftedProtectionIgnoresEventsAndTicks) {
    StartBound();
    ASSERT_TRUE(IsLifted(keeper.Lift()));
    EXPECT_EQ(keeper.State(), ProtectionState::Lifted);
    Clear();
    net.table.clear();
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4), Simple(Kind::Route)});
    keeper.Tick();
    EXPECT_THAT(net.calls, IsEmpty());

    // 保护网关 puts it back under the rules.
    EXPECT_EQ(keeper.Protect(), ProtectionState::Bound);
    EXPECT_NE(Pin(), nullptr);
}

TEST_F(KeeperTest, ProtectAfterALiftTakesTheGatewayOfNow) {
    StartBound();
    ASSERT_TRUE(IsLifted(keeper.Lift()));
    net.adapters = {{2, "eth2", {"192.0.2.254"}}};
    net.Answer("192.0.2.254", kNewRouterMac);
    Feed({Simple(Kind::Route)});  // ignored while lifted
    EXPECT_EQ(keeper.Protect(), ProtectionState::Bound);
    EXPECT_NE(Pin(2, "192.0.2.254"), nullptr);
}

TEST_F(KeeperTest, ClearedTableStaysUnprotectedUntilAsked) {
    StartBound();
    ASSERT_TRUE(guard.ClearArp());
    keeper.Cleared();
    Clear();
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    keeper.Tick();
    EXPECT_THAT(net.calls, IsEmpty());
    EXPECT_EQ(Pin(), nullptr);
}

// Neither the tick nor the rebuild after lost events takes a permanent entry
// with another MAC for the pin: it goes back, also while a contest keeps the
// earlier pin.
struct LateTamperCase {
    const char* name;
    bool contested;   // a contest keeps the earlier pin
    bool lostEvents;  // else the tick finds it
};

class LateTamper : public KeeperTest, public ::testing::WithParamInterface<LateTamperCase> {};

TEST_P(LateTamper, APermanentEntryWithAnotherMacIsPinnedOver) {
    const LateTamperCase& c = GetParam();
    StartBound();
    if (c.contested) {
        net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
        ASSERT_EQ(keeper.Protect(), ProtectionState::Contested);
        ASSERT_TRUE(keeper.HoldsPin());
    }
    // Someone's own permanent entry, with the attacker's MAC.
    net.table = {FakeIpHelper::Row(2, "192.0.2.1", kAttackerMac, MIB_IPNET_TYPE_STATIC)};
    Clear();
    if (c.lostEvents) {
        Feed({Simple(Kind::Lost)});
    } else {
        keeper.Tick();
    }
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
}

INSTANTIATE_TEST_SUITE_P(Paths, LateTamper,
                         ::testing::Values(LateTamperCase{"Tick", false, false},
                                           LateTamperCase{"LostEvents", false, true},
                                           LateTamperCase{"TickWhileContested", true, false},
                                           LateTamperCase{"LostEventsWhileContested", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- links, adapters, gateways ------------------------------------------

// Two next hops carry the default traffic (a multipath route, or two
// default routes of equal metric): the kernel spreads connections over both,
// so both are pinned, kept and, when the routes change, let go.
TEST_F(KeeperTest, EveryNextHopOfTheDefaultTrafficIsPinned) {
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100},
                          {0, InetAddr("192.0.2.2"), 2, 100},
                          {0, InetAddr("192.0.2.3"), 2, 200}}};
    net.Answer("192.0.2.2", kNewRouterMac);
    net.Answer("192.0.2.3", kAttackerMac);
    ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
    ASSERT_NE(Pin(2, "192.0.2.2"), nullptr);
    EXPECT_TRUE(IsOwnPin(*Pin(2, "192.0.2.2")));
    EXPECT_EQ(Pin(2, "192.0.2.3"), nullptr) << "a higher metric carries nothing";
    EXPECT_THAT(keeper.Describe(), HasSubstr("next hop 192.0.2.2 pinned to 02-00-5e-00-02-fe"));

    // Removed: back at once, without asking anyone.
    Clear();
    std::erase_if(net.table,
                  [](const MIB_IPNETROW& row) { return row.dwAddr == InetAddr("192.0.2.2"); });
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.2", kNewRouterMac, 4)});
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.2 4"));
    ASSERT_NE(Pin(2, "192.0.2.2"), nullptr);

    // A tick keeps what is pinned and asks nobody.
    Clear();
    keeper.Tick();
    EXPECT_THAT(net.calls, Not(Contains(StartsWith("arp"))));

    // The route goes: its pin is lifted as 取消保护 lifts.
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100}}};
    Feed({Simple(Kind::Route)});
    ASSERT_NE(net.Find(2, "192.0.2.2"), nullptr);
    EXPECT_EQ(net.Find(2, "192.0.2.2")->dwType, MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_THAT(keeper.Describe(), Not(HasSubstr("next hop")));
}

// The hop the kernel names for its lookup is silent (a multipath route
// hashes the lookup onto either router): the one that answers still carries
// part of the traffic, and is pinned; 取消保护 lifts it.
TEST_F(KeeperTest, ASilentGatewayLeavesNoOtherNextHopUnpinned) {
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100}, {0, InetAddr("192.0.2.2"), 2, 100}}};
    net.arpAnswers.erase(InetAddr("192.0.2.1"));
    net.Answer("192.0.2.2", kNewRouterMac);
    ASSERT_EQ(keeper.Start(), ProtectionState::Unbound);
    ASSERT_NE(Pin(2, "192.0.2.2"), nullptr);
    EXPECT_THAT(keeper.Describe(),
                AllOf(StartsWith("unbound (no answer"),
                      HasSubstr("next hop 192.0.2.2 pinned to 02-00-5e-00-02-fe")));

    ASSERT_TRUE(IsLifted(keeper.Lift()));
    EXPECT_EQ(Pin(2, "192.0.2.2"), nullptr);
    EXPECT_EQ(keeper.State(), ProtectionState::Lifted);
}

// --- lifting the protection ------------------------------------------------

// How 取消保护 ends, in each case it can meet, and what holds after it: the
// pins as the outcome says, the state as the table is, and no pin written
// later on the keeper's own.
class LiftOutcomes;

struct LiftCase {
    const char* name;
    std::function<void(LiftOutcomes&)> arrange;
    std::size_t outcome;  // the LiftResult alternative
    bool gatewayLifted;   // for WriteFailed
    ProtectionState state;
    bool gatewayPinnedAfter;
    bool hopPinnedAfter;
};

void PrintTo(const LiftCase& c, std::ostream* out) {
    *out << c.name;
}

class LiftOutcomes : public KeeperTest, public ::testing::WithParamInterface<LiftCase> {
public:
    // For the cases' own arrangements.
    using KeeperTest::keeper;
    using KeeperTest::net;
    using KeeperTest::Pin;
    using KeeperTest::StartBound;

    // The gateway and a second hop of a multipath default route, both pinned.
    static void BoundWithHop(LiftOutcomes& test) {
        test.net.defaultRoutes = {
            {{0, InetAddr("192.0.2.1"), 2, 0}, {0, InetAddr("192.0.2.2"), 2, 0}}};
        test.net.Answer("192.0.2.2", kNewRouterMac);
        ASSERT_EQ(test.keeper.Start(), ProtectionState::Bound);
        ASSERT_NE(test.Pin(2, "192.0.2.2"), nullptr);
    }
};

TEST_P(LiftOutcomes, EachEndsAsItSaysAndNothingIsPinnedLater) {
    const LiftCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    Clear();
    const LiftResult lifted = keeper.Lift();
    ASSERT_EQ(lifted.index(), c.outcome);
    if (const auto* failed = std::get_if<lift::WriteFailed>(&lifted)) {
        EXPECT_EQ(failed->gatewayLifted, c.gatewayLifted);
        EXPECT_EQ(failed->error.kind, ErrorKind::PermissionDenied) << failed->error.Describe();
        EXPECT_THAT(failed->error.Describe(), HasSubstr("RTM_NEWNEIGH"));
    }
    EXPECT_EQ(keeper.State(), c.state);
    EXPECT_EQ(Pin() != nullptr, c.gatewayPinnedAfter);
    EXPECT_EQ(Pin(2, "192.0.2.2") != nullptr, c.hopPinnedAfter);
    // What the state says is what the table holds.
    EXPECT_EQ(keeper.HoldsPin(), c.gatewayPinnedAfter);
    EXPECT_EQ(keeper.Describe().find("192.0.2.2 pinned") != std::string::npos, c.hopPinnedAfter)
        << keeper.Describe();
    if (const MIB_IPNETROW* entry = net.Find(2, "192.0.2.1"); entry && !c.gatewayPinnedAfter) {
        EXPECT_EQ(entry->bProtocol, 0) << "the entry given back still carries our mark";
    }
    if (c.state != ProtectionState::Lifted) return;

    // Lifted stays lifted: with everyone answering again, through ticks,
    // events and minutes, nothing is asked and nothing pinned.
    net.setRefused.clear();
    net.answersHeld = false;
    net.Answer("192.0.2.1", kGatewayMac);
    Clear();
    for (int i = 0; i < 5; ++i) {
        now += std::chrono::minutes(1);
        keeper.Tick();
        Feed({Link(2, true), Simple(Kind::Route)});
        keeper.ContinueAsking();
    }
    EXPECT_EQ(Pin(), nullptr);
    EXPECT_THAT(net.calls, Not(Contains(StartsWith("arp"))));
    EXPECT_THAT(net.calls, Not(Contains(StartsWith("set"))));
    EXPECT_EQ(keeper.State(), ProtectionState::Lifted);
    EXPECT_EQ(net.openQuestions, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiftOutcomes,
    ::testing::Values(LiftCase{"Pinned", [](LiftOutcomes& f) { f.StartBound(); }, 0, false,
                               ProtectionState::Lifted, false, false},
                      LiftCase{"PinnedWithAnotherHop", &LiftOutcomes::BoundWithHop, 0, false,
                               ProtectionState::Lifted, false, false},
                      // Before the first answer: the person's choice holds as well.
                      LiftCase{"NothingPinnedYet",
                               [](LiftOutcomes& f) {
                                   f.net.arpAnswers.clear();
                                   ASSERT_EQ(f.keeper.Start(), ProtectionState::Unbound);
                               },
                               1, false, ProtectionState::Lifted, false, false},
                      LiftCase{"NothingPinnedWhileAsking",
                               [](LiftOutcomes& f) {
                                   f.net.answersHeld = true;
                                   f.keeper.Start();
                                   ASSERT_NE(f.keeper.Question(), nullptr);
                               },
                               1, false, ProtectionState::Lifted, false, false},
                      // The gateway goes first: refused, nothing is written, and the
                      // other hop's pin stands as the gateway's does.
                      LiftCase{"GatewayRefused",
                               [](LiftOutcomes& f) {
                                   ASSERT_NO_FATAL_FAILURE(LiftOutcomes::BoundWithHop(f));
                                   f.net.setError =
                                       wardlyn::testing::PermissionError("RTM_NEWNEIGH");
                                   f.net.setRefused = {InetAddr("192.0.2.1")};
                               },
                               2, false, ProtectionState::Bound, true, true},
                      // The gateway's pin is lifted; the hop's that the kernel refused is
                      // still held, and said to be.
                      LiftCase{"OtherHopRefused",
                               [](LiftOutcomes& f) {
                                   ASSERT_NO_FATAL_FAILURE(LiftOutcomes::BoundWithHop(f));
                                   f.net.setError =
                                       wardlyn::testing::PermissionError("RTM_NEWNEIGH");
                                   f.net.setRefused = {InetAddr("192.0.2.2")};
                               },
                               2, true, ProtectionState::Lifted, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

// A second next hop that is slow to answer is asked without waiting: the
// loop goes on, the gateway's removed pin is written back meanwhile, and the
// hop is pinned once it answers. A route that goes meanwhile ends the question.
TEST_F(KeeperTest, ASlowNextHopIsAskedWithoutWaiting) {
    StartBound();
    net.Answer("192.0.2.2", kNewRouterMac);
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100}, {0, InetAddr("192.0.2.2"), 2, 100}}};
    net.answersHeld = true;
    Feed({Simple(Kind::Route)});
    ASSERT_NE(keeper.Question(), nullptr) << "the hop was asked by a blocking call";
    EXPECT_EQ(Pin(2, "192.0.2.2"), nullptr);
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);

    Clear();
    std::erase_if(net.table,
                  [](const MIB_IPNETROW& row) { return row.dwAddr == InetAddr("192.0.2.1"); });
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4"));

    net.answersHeld = false;
    keeper.ContinueAsking();
    EXPECT_EQ(keeper.Question(), nullptr);
    EXPECT_EQ(net.openQuestions, 0);
    ASSERT_NE(Pin(2, "192.0.2.2"), nullptr);

    // Asked again after the routes changed, and the hop's route goes first.
    ASSERT_TRUE(IsLifted(keeper.Lift()));
    ASSERT_EQ(keeper.Protect(), ProtectionState::Bound);
    net.answersHeld = true;
    std::erase_if(net.table,
                  [](const MIB_IPNETROW& row) { return row.dwAddr == InetAddr("192.0.2.2"); });
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100}, {0, InetAddr("192.0.2.3"), 2, 100}}};
    Feed({Simple(Kind::Route)});
    ASSERT_NE(keeper.Question(), nullptr);
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100}}};
    Feed({Simple(Kind::Route)});
    EXPECT_EQ(keeper.Question(), nullptr);
    EXPECT_EQ(net.openQuestions, 0);
}

TEST_F(KeeperTest, AContestedNextHopIsNotPinnedAndLiftingLiftsEveryHop) {
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 0},
                          {0, InetAddr("192.0.2.2"), 2, 0},
                          {0, InetAddr("192.0.2.4"), 2, 0}}};
    net.Answer("192.0.2.2", kNewRouterMac, {kAttackerMac});
    net.Answer("192.0.2.4", kHostMac4);
    ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
    EXPECT_EQ(Pin(2, "192.0.2.2"), nullptr);
    EXPECT_THAT(debug, Contains(HasSubstr("Contested: next hop 192.0.2.2")));
    ASSERT_NE(Pin(2, "192.0.2.4"), nullptr);

    ASSERT_TRUE(IsLifted(keeper.Lift()));
    EXPECT_EQ(Pin(2, "192.0.2.4"), nullptr);
    EXPECT_EQ(Pin(), nullptr);
}

// The link report that the start's subscription brings is the link as it
// was, not a link that came back: nothing is written or asked for it.
TEST_F(KeeperTest, TheFirstLinkReportAfterTheStartIsNoComeback) {
    RecordEvents();
    ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
    Clear();
    Feed({Link(2, true)});
    EXPECT_THAT(net.calls, IsEmpty());
    EXPECT_EQ(Told(ProtectionEventKind::LinkRepinned), 0);
}

// The link came back and the kernel refused the known pin once: the pin is
// still the one to keep, and an attacker that answers alone in the moment
// before the gateway does not take it.
TEST_F(KeeperTest, ARefusedWriteAfterTheLinkReturnsKeepsTheKnownPin) {
    StartBound();
    net.table.clear();
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    Feed({Link(2, false), Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4),
          Simple(Kind::Route)});
    net.table.clear();

    net.adapters = {{2, "eth2", {"192.0.2.1"}}};
    net.setFailuresLeft = 2;  // the known pin's write and its retry
    net.Answer("192.0.2.1", kAttackerMac);
    Feed({Link(2, true), Simple(Kind::Route)});
    EXPECT_TRUE(Pin() == nullptr || MacText(Pin()->bPhysAddr).str() == "02-00-5e-00-02-01");
    EXPECT_EQ(guard.PinnedMac(), "02-00-5e-00-02-01");

    keeper.Tick();
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
}

// A contest about a new gateway is not settled by the old gateway's pin,
// even when the old MAC is among the contenders.
TEST_F(KeeperTest, AKeptPinMustBeTheCurrentGateways) {
    StartBound();
    net.adapters = {{2, "eth2", {"192.0.2.254"}}};
    net.Answer("192.0.2.254", kAttackerMac, {kGatewayMac});
    Feed({Simple(Kind::Route)});
    EXPECT_EQ(keeper.State(), ProtectionState::Contested);
    EXPECT_FALSE(keeper.HoldsPin());
    EXPECT_EQ(Pin(2, "192.0.2.254"), nullptr);
}

TEST_F(KeeperTest, LinkBackWritesTheKnownPinFirstThenVerifies) {
    StartBound();
    // Link down: the kernel drops the pin and the default route.
    net.table.clear();
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    Feed({Link(2, false), Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4),
          Simple(Kind::Route)});
    EXPECT_EQ(keeper.State(), ProtectionState::Unbound);
    EXPECT_THAT(debug, Contains("Wardlyn: unbound (no gateway)\n"));
    net.table.clear();  // what was written while down went with the link
    Clear();

    net.adapters = {{2, "eth2", {"192.0.2.1"}}};
    Feed({Link(2, true), Simple(Kind::Route)});
    EXPECT_THAT(net.calls,
                ElementsAre("set 2 192.0.2.1 4", "arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(Pin(), nullptr);
}

TEST_F(KeeperTest, ReplugWithANewIndexPinsThereAtOnce) {
    StartBound();
    net.table.clear();
    net.adapters = {{7, "eth7", {"192.0.2.1"}}};
    net.addresses = {{InetAddr("192.0.2.10"), 7}};
    Feed({Simple(Kind::LinkGone), Link(7, true), Simple(Kind::Route)});
    ASSERT_GE(net.calls.size(), 2u);
    EXPECT_EQ(net.calls[0], "set 7 192.0.2.1 4");  // protection first
    EXPECT_EQ(net.calls[1], "arp 192.0.2.1");      // then the check
    EXPECT_NE(Pin(7), nullptr);
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
}

// The gateway is on the new link as soon as its subnet is, before DHCP gives
// the default route back: the known pin must be there first, or the first
// packet lets the kernel learn whoever answers fastest.
TEST_F(KeeperTest, ReplugPinsOnTheLinkBeforeTheDefaultRouteReturns) {
    StartBound();
    net.table.clear();
    net.adapters = {{7, "eth7", {"0.0.0.0"}}};  // no default route yet
    Feed({Simple(Kind::LinkGone), Link(7, true)});
    EXPECT_EQ(Pin(7), nullptr) << "no address on the new link yet";

    net.onLink[InetAddr("192.0.2.1")] = 7;  // the address and its subnet are back
    Feed({Simple(Kind::Address), Simple(Kind::Route)});
    ASSERT_NE(Pin(7), nullptr);
    EXPECT_EQ(MacText(Pin(7)->bPhysAddr).str(), "02-00-5e-00-02-01");
    EXPECT_THAT(net.calls, Not(Contains("arp 192.0.2.1"))) << "protection before any question";
    EXPECT_THAT(debug, Contains(HasSubstr("on a link again before its route")));

    // Then the default route: the pin is verified by a fresh resolution.
    net.calls.clear();
    net.adapters = {{7, "eth7", {"192.0.2.1"}}};
    Feed({Simple(Kind::Route)});
    EXPECT_THAT(net.calls, Contains("arp 192.0.2.1"));
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(Pin(7), nullptr);
}

// A restart under attack finds the good pin of an earlier run: it is kept,
// and defended like one of its own.
TEST_F(KeeperTest, RestartUnderAttackDefendsThePinItFinds) {
    net.table.push_back(FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac));
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    net.tableReads = 0;
    EXPECT_EQ(keeper.Start(), ProtectionState::Contested);
    EXPECT_EQ(net.tableReads, 2) << "the start's list, and one read after the answers";
    ASSERT_TRUE(std::holds_alternative<outcome::Contested>(keeper.LastResult()));
    EXPECT_TRUE(std::get<outcome::Contested>(keeper.LastResult()).pinKept);
    EXPECT_TRUE(keeper.HoldsPin());
    EXPECT_THAT(debug, Contains(HasSubstr("the pin of 02-00-5e-00-02-01 is kept")));

    Clear();
    net.table.clear();
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4"));
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
}

struct VerifyCase {
    const char* name;
    MacAddress answer;
    std::vector<MacAddress> others;
    ProtectionState state;
    const char* pinnedMac;
};

class VerifyAfterLinkChange : public KeeperTest,
                              public ::testing::WithParamInterface<VerifyCase> {};

// After the link came back: a new MAC answering alone does not take the known
// pin (an attacker answers at once, the gateway may not yet); a contest keeps
// the known pin; the same MAC changes nothing.
TEST_P(VerifyAfterLinkChange, FollowsTheRulesOfTheResolution) {
    const VerifyCase& c = GetParam();
    StartBound();
    Feed({Link(2, false)});
    net.table.clear();
    net.Answer("192.0.2.1", c.answer, c.others);
    Clear();
    Feed({Link(2, true)});
    EXPECT_EQ(keeper.State(), c.state);
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), c.pinnedMac);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VerifyAfterLinkChange,
    ::testing::Values(
        VerifyCase{"SameRouter", kGatewayMac, {}, ProtectionState::Bound, "02-00-5e-00-02-01"},
        VerifyCase{"LoneNewMacDoesNotTakeThePin",
                   kNewRouterMac,
                   {},
                   ProtectionState::Bound,
                   "02-00-5e-00-02-01"},
        VerifyCase{"ContestedKeepsTheKnownPin",
                   kAttackerMac,
                   {kGatewayMac},
                   ProtectionState::Contested,
                   "02-00-5e-00-02-01"},
        VerifyCase{"ContestedNewRouterKeepsTheKnownPin",
                   kAttackerMac,
                   {kNewRouterMac},
                   ProtectionState::Contested,
                   "02-00-5e-00-02-01"}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the loop never waits for answers ------------------------------------------

// A gateway that takes its time: the question stays open, and what happens
// meanwhile is handled as at any other time.
class WhileAsking;

struct OpenQuestionCase {
    const char* name;
    std::function<void(WhileAsking&)> meanwhile;
    // After the answers come in.
    ProtectionState state;
    bool pinned;
};

class WhileAsking : public KeeperTest, public ::testing::WithParamInterface<OpenQuestionCase> {
public:
    using KeeperTest::Feed;
    using KeeperTest::keeper;
    using KeeperTest::net;
    using KeeperTest::now;
    using KeeperTest::Pin;

    void TakeAway() {
        net.table.clear();
        Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    }
};

// The link comes back and the known pin is verified by a question that the
// gateway answers late; the loop goes on meanwhile.
TEST_P(WhileAsking, TheLoopGoesOn) {
    const OpenQuestionCase& c = GetParam();
    StartBound();
    Feed({Link(2, false)});
    net.answersHeld = true;
    Feed({Link(2, true)});
    ASSERT_NE(keeper.Question(), nullptr);
    ASSERT_EQ(net.openQuestions, 1);
    Clear();
    c.meanwhile(*this);
    net.answersHeld = false;
    while (keeper.Question() != nullptr) keeper.ContinueAsking();
    EXPECT_EQ(net.openQuestions, 0) << "no question is left open";
    EXPECT_EQ(keeper.State(), c.state);
    EXPECT_EQ(Pin() != nullptr, c.pinned);
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, WhileAsking,
    ::testing::Values(
        OpenQuestionCase{"Nothing", [](WhileAsking&) {}, ProtectionState::Bound, true},
        // The pin is defended while the question is open, at once.
        OpenQuestionCase{"PinRemoved",
                         [](WhileAsking& test) {
                             test.TakeAway();
                             EXPECT_THAT(test.net.calls, ElementsAre("set 2 192.0.2.1 4"));
                             EXPECT_NE(test.Pin(), nullptr);
                         },
                         ProtectionState::Bound, true},
        // Ticks go on, and do not ask again while the question is open.
        OpenQuestionCase{"Ticks",
                         [](WhileAsking& test) {
                             for (int tick = 0; tick < 5; ++tick) {
                                 test.now += 3s;
                                 test.keeper.Tick();
                             }
                             EXPECT_EQ(test.net.openQuestions, 1);
                             EXPECT_THAT(test.net.calls, Not(Contains(StartsWith("begin"))));
                         },
                         ProtectionState::Bound, true},
        // The user lifts the protection: the question is dropped, and its late
        // answers pin nothing.
        OpenQuestionCase{"Lifted",
                         [](WhileAsking& test) {
                             EXPECT_TRUE(IsLifted(test.keeper.Lift()));
                             EXPECT_EQ(test.net.openQuestions, 0);
                         },
                         ProtectionState::Lifted, false},
        // The route moves to another gateway: the question about the old one
        // is dropped and the new one is asked.
        OpenQuestionCase{"GatewayChanged",
                         [](WhileAsking& test) {
                             test.net.adapters = {{2, "eth2", {"192.0.2.254"}}};
                             test.net.Answer("192.0.2.254", kNewRouterMac);
                             test.Feed({Simple(Kind::Route)});
                             EXPECT_EQ(test.net.openQuestions, 1);
                             EXPECT_THAT(test.net.calls, Contains("begin 192.0.2.254"));
                         },
                         ProtectionState::Bound, false}),
    [](const auto& param) { return std::string(param.param.name); });

// While everyone is asked about an unpinned gateway, the kernel's own entry
// is held; a dropped question lets it go exactly as it was.
TEST_F(KeeperTest, ADroppedQuestionLetsTheHeldEntryGo) {
    net.table = {FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_DYNAMIC)};
    net.answersHeld = true;
    keeper.Start();
    ASSERT_NE(keeper.Question(), nullptr);
    ASSERT_NE(Pin(), nullptr) << "held while asking";
    EXPECT_TRUE(std::holds_alternative<lift::NothingPinned>(keeper.Lift()));
    ASSERT_NE(net.Find(2, "192.0.2.1"), nullptr);
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_EQ(net.openQuestions, 0);
}

// The user clears the table while everyone is asked: the held entry went
// with the flush, and no write-back brings it back.
TEST_F(KeeperTest, ClearingTheTableWhileAskingLeavesTheHeldEntryGone) {
    net.table = {FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_DYNAMIC)};
    net.answersHeld = true;
    keeper.Start();
    ASSERT_NE(keeper.Question(), nullptr);
    ASSERT_NE(Pin(), nullptr) << "held while asking";
    net.table.clear();  // the flush of 清空列表
    keeper.Cleared();
    EXPECT_EQ(net.Find(2, "192.0.2.1"), nullptr);
    EXPECT_EQ(net.openQuestions, 0);
    EXPECT_EQ(keeper.State(), ProtectionState::Lifted);
}

TEST_F(KeeperTest, NoAnswerAfterTheLinkCameBackKeepsTheKnownPin) {
    StartBound();
    Feed({Link(2, false)});
    net.table.clear();
    net.arpAnswers.clear();
    Feed({Link(2, true)});
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(Pin(), nullptr);
}

TEST_F(KeeperTest, GatewayChangeLiftsTheOldPinAndPinsTheNew) {
    StartBound();
    net.adapters = {{2, "eth2", {"192.0.2.254"}}};
    net.Answer("192.0.2.254", kNewRouterMac);
    Feed({Simple(Kind::Route)});
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 3", "arp 192.0.2.254", "flush 2",
                                       "set 2 192.0.2.254 4"));
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(Pin(2, "192.0.2.254"), nullptr);
    EXPECT_THAT(debug, Contains(HasSubstr("The default gateway is now 192.0.2.254")));
}

// The default route moves to another gateway: the old gateway's pin is
// lifted when it is ours, and an administrator's stays as they wrote it.
struct OldPinCase {
    const char* name;
    bool administrators;  // the old gateway's pin is an administrator's
    bool oldPinnedAfter;
    const char* told;
};

void PrintTo(const OldPinCase& c, std::ostream* out) {
    *out << c.name;
}

class OldGatewaysPin : public KeeperTest, public ::testing::WithParamInterface<OldPinCase> {};

TEST_P(OldGatewaysPin, IsLiftedOnlyWhenItIsOurs) {
    const OldPinCase& c = GetParam();
    if (c.administrators) {
        net.table = {FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_STATIC)};
    }
    StartBound();
    ASSERT_EQ(guard.PinIsAdministrators(), c.administrators);
    net.adapters = {{2, "eth2", {"192.0.2.254"}}};
    net.Answer("192.0.2.254", kNewRouterMac);
    Feed({Simple(Kind::Route)});
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(Pin(2, "192.0.2.254"), nullptr);
    ASSERT_EQ(Pin(2, "192.0.2.1") != nullptr, c.oldPinnedAfter);
    if (c.oldPinnedAfter) {
        EXPECT_FALSE(IsOwnPin(*Pin(2, "192.0.2.1")));
        EXPECT_EQ(MacText(Pin(2, "192.0.2.1")->bPhysAddr).str(), "02-00-5e-00-02-01");
    }
    EXPECT_THAT(debug, Contains(HasSubstr(c.told)));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, OldGatewaysPin,
    ::testing::Values(OldPinCase{"Ours", false, false, "; lifting the pin of 192.0.2.1"},
                      OldPinCase{"Administrators", true, true,
                                 "; leaving the administrator's pin of 192.0.2.1"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KeeperTest, ColdStartPinsWhenTheRouteAppears) {
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    EXPECT_EQ(keeper.Start(), ProtectionState::Unbound);
    EXPECT_THAT(debug, Contains("Wardlyn: unbound (no gateway)\n"));
    keeper.Tick();
    EXPECT_THAT(net.calls, IsEmpty());

    net.adapters = {{2, "eth2", {"192.0.2.1"}}};
    Feed({Link(2, true), Simple(Kind::Address), Simple(Kind::Route)});
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(Pin(), nullptr);
    EXPECT_THAT(debug, Contains(HasSubstr("Wardlyn: bound: 192.0.2.1 pinned to")));
}

// A gateway that does not answer makes each try wait for seconds: ticks try
// ever less often, a change of the network at once.
TEST_F(KeeperTest, SilentGatewayIsAskedLessOftenButAtOnceOnAChange) {
    net.arpAnswers.clear();
    EXPECT_EQ(keeper.Start(), ProtectionState::Unbound);
    Clear();
    for (int tick = 0; tick < 40; ++tick) {  // two minutes
        now += 3s;
        keeper.Tick();
    }
    const auto asked = std::count(net.calls.begin(), net.calls.end(), "arp 192.0.2.1");
    EXPECT_GE(asked, 4);
    EXPECT_LE(asked, 8);

    net.calls.clear();
    Feed({Simple(Kind::Route)});
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1"));
    net.Answer("192.0.2.1", kGatewayMac);
    Feed({Link(2, true)});
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
}

// Each netlink dump of the table costs the kernel a walk of every entry: a
// batch of events, a tick or an action reads the table once, not again for
// every step the keeper takes with the guard.
TEST_F(KeeperTest, EachBatchReadsTheTableOnce) {
    StartBound();
    const std::pair<const char*, std::function<void()>> batches[] = {
        {"tick", [&] { keeper.Tick(); }},
        {"pin removed",
         [&] {
             net.table.clear();
             Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
         }},
        {"route changed", [&] { Feed({Simple(Kind::Route)}); }},
        {"link down", [&] { Feed({Link(2, false)}); }},
        {"lift", [&] { ASSERT_TRUE(IsLifted(keeper.Lift())); }},
        {"protect", [&] { ASSERT_EQ(keeper.Protect(), ProtectionState::Bound); }},
        {"protect, contested, the pin kept",
         [&] {
             net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
             ASSERT_EQ(keeper.Protect(), ProtectionState::Contested);
             EXPECT_TRUE(keeper.HoldsPin());
         }},
    };
    for (const auto& [name, batch] : batches) {
        net.tableReads = 0;
        batch();
        EXPECT_EQ(net.tableReads, 1) << name;
    }
}

// --- events for the journal and the service's status ----------------------

TEST_F(KeeperTest, EachChangeIsAnEventThatMayTakeItsDebugLine) {
    std::vector<ProtectionEvent> events;
    keeper.SetEventSink([&events](const ProtectionEvent& event) {
        events.push_back(event);
        return true;  // written to the journal: no debug line
    });
    StartBound();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ProtectionEventKind::Pinned);
    EXPECT_EQ(events[0].gatewayIp, "192.0.2.1");
    EXPECT_EQ(events[0].gatewayMac, "02-00-5e-00-02-01");
    EXPECT_EQ(events[0].ifIndex, 2u);
    EXPECT_THAT(events[0].message, HasSubstr("bound: 192.0.2.1 pinned to 02-00-5e-00-02-01"));

    net.table.clear();
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, ProtectionEventKind::Repinned);
    EXPECT_THAT(debug, Not(Contains(HasSubstr("again"))));

    // Each report describes one host as it is: the new gateway's address is
    // never paired with the old one's MAC, the lifted pair goes in the
    // previous fields, and a new pair pinned is a pinned entry of its own.
    net.adapters = {{2, "eth2", {"192.0.2.254"}}};
    net.Answer("192.0.2.254", kNewRouterMac);
    Feed({Simple(Kind::Route)});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].kind, ProtectionEventKind::GatewayChanged);
    EXPECT_EQ(events[2].gatewayIp, "192.0.2.254");
    EXPECT_EQ(events[2].gatewayMac, "");
    EXPECT_EQ(events[2].previousGatewayIp, "192.0.2.1");
    EXPECT_EQ(events[2].previousGatewayMac, "02-00-5e-00-02-01");
    EXPECT_EQ(events[3].kind, ProtectionEventKind::Pinned);
    EXPECT_EQ(events[3].gatewayIp, "192.0.2.254");
    EXPECT_EQ(events[3].gatewayMac, "02-00-5e-00-02-fe");

    // On to a gateway that does not answer.
    net.adapters = {{2, "eth2", {"192.0.2.77"}}};
    Feed({Simple(Kind::Route)});
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4].kind, ProtectionEventKind::GatewayChanged);
    EXPECT_EQ(events[4].gatewayIp, "192.0.2.77");
    EXPECT_EQ(events[4].gatewayMac, "");
    EXPECT_EQ(events[4].previousGatewayIp, "192.0.2.254");
    EXPECT_EQ(events[4].previousGatewayMac, "02-00-5e-00-02-fe");
    EXPECT_EQ(events[5].kind, ProtectionEventKind::Unprotected);
    EXPECT_EQ(events[5].gatewayIp, "192.0.2.77");
    EXPECT_EQ(events[5].gatewayMac, "");

    EXPECT_TRUE(IsLifted(keeper.Lift()));
    EXPECT_EQ(events.back().kind, ProtectionEventKind::Lifted);
}

// Each kind of change is told as what it is, and counted however few of
// them are told: a local process fighting over the entry is counted each
// time and told once a minute; a link bounce is no tampering; no gateway at
// boot is the network not being up yet, not a failure to protect.
TEST_F(KeeperTest, EachKindIsToldAsWhatItIsAndCountedEveryTime) {
    RecordEvents();
    StartBound();
    for (int fight = 0; fight < 100; ++fight) {
        net.table.clear();
        Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    }
    EXPECT_EQ(keeper.Repins(), 100u);
    EXPECT_EQ(Told(ProtectionEventKind::Repinned), 1);

    Feed({Link(2, false)});
    net.table.clear();
    Feed({Link(2, true)});
    EXPECT_EQ(keeper.LinkRepins(), 1u);
    EXPECT_EQ(keeper.Repins(), 100u);
    EXPECT_EQ(Told(ProtectionEventKind::LinkRepinned), 1);

    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    ASSERT_TRUE(IsLifted(keeper.Lift()));
    for (int press = 0; press < 3; ++press) EXPECT_EQ(keeper.Protect(), ProtectionState::Contested);
    EXPECT_EQ(keeper.Contests(), 3u);
    EXPECT_EQ(Told(ProtectionEventKind::Contested), 1);  // told once a minute
}

TEST_F(KeeperTest, NoGatewayYetIsWaitingForTheNetwork) {
    RecordEvents();
    net.adapters = {{2, "eth2", {"0.0.0.0"}}};
    EXPECT_EQ(keeper.Start(), ProtectionState::Unbound);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].kind, ProtectionEventKind::WaitingForNetwork);
    EXPECT_EQ(recorded[0].gatewayIp, "");
}

TEST_F(KeeperTest, ContestEventNamesEveryMacAndKeepsItsLineWithoutAJournal) {
    std::vector<ProtectionEvent> events;
    keeper.SetEventSink([&events](const ProtectionEvent& event) {
        events.push_back(event);
        return false;  // no journal: the debug line stays
    });
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    EXPECT_EQ(keeper.Start(), ProtectionState::Contested);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ProtectionEventKind::Contested);
    EXPECT_THAT(events[0].otherMacs, ElementsAre("02-ba-d0-ba-d0-66", "02-00-5e-00-02-01"));
    EXPECT_THAT(debug, Contains(events[0].message + "\n"));
}

// --- contested --------------------------------------------------------------

TEST_F(KeeperTest, ContestIsReportedLoudlyOncePerMinute) {
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    EXPECT_EQ(keeper.Start(), ProtectionState::Contested);
    EXPECT_EQ(Pin(), nullptr);
    EXPECT_THAT(debug, Not(Contains("Protect your computer!\n")));
    const std::string expected =
        "Wardlyn: contested: 192.0.2.1 is claimed by 02-ba-d0-ba-d0-66 02-00-5e-00-02-01; "
        "nothing pinned";
    EXPECT_THAT(debug, Contains(expected + "\n"));
    EXPECT_THAT(notes, ElementsAre(expected));

    // An open contest is not asked about on every tick: each round of
    // broadcasts invites the attacker's answer into the kernel's entry.
    Clear();
    now += 3s;
    keeper.Tick();
    EXPECT_THAT(net.calls, Not(Contains("arp 192.0.2.1")));
    EXPECT_THAT(debug, IsEmpty());
    EXPECT_THAT(notes, IsEmpty());

    // A minute on it asks again, and says so again.
    now += 1min;
    keeper.Tick();
    EXPECT_THAT(net.calls, Contains("arp 192.0.2.1"));
    EXPECT_THAT(notes, ElementsAre(expected));

    // The attacker gives up: the next try, ever later, finds the gateway
    // answering alone, and pins it.
    net.Answer("192.0.2.1", kGatewayMac);
    now += 1min;
    keeper.Tick();
    EXPECT_EQ(keeper.State(), ProtectionState::Contested);
    now += 1min;
    keeper.Tick();
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_NE(Pin(), nullptr);
}

TEST_F(KeeperTest, ContestedRestartKeepsTheGoodPin) {
    StartBound();
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    EXPECT_EQ(keeper.Protect(), ProtectionState::Contested);
    EXPECT_TRUE(keeper.HoldsPin());
    EXPECT_THAT(notes, ElementsAre(HasSubstr("the pin of 02-00-5e-00-02-01 is kept")));
    // The kept pin is defended like a bound one.
    Clear();
    net.table.clear();
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4"));
}

// --- attacks seen -------------------------------------------------------------

class FakeWatch final : public IForgedAnswerWatch {
public:
    Result<void> Arm(std::uint32_t ifIndex, std::uint32_t address, const MacAddress& mac) override {
        armed = true;
        armedFor = {ifIndex, address, mac};
        ++arms;
        return {};
    }
    void Disarm() override { armed = false; }
    bool Armed() const override { return armed; }
    Result<ForgedAnswers> Drain() override {
        ForgedAnswers seen = std::move(queued);
        queued = {};
        return seen;
    }

    struct Target {
        std::uint32_t ifIndex;
        std::uint32_t address;
        MacAddress mac;
    };
    bool armed = false;
    int arms = 0;
    std::optional<Target> armedFor;
    ForgedAnswers queued;
};

class AttackWatchTest : public KeeperTest {
protected:
    AttackWatchTest() { keeper.SetAttackWatch(&watch); }

    std::vector<std::string> AttackLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : debug) {
            if (line.starts_with("Attack")) lines.push_back(line);
        }
        return lines;
    }

    FakeWatch watch;
};

TEST_F(AttackWatchTest, ArmedForThePinAndReportedOncePerAttackerAMinute) {
    StartBound();
    keeper.Tick();
    ASSERT_TRUE(watch.armed);
    EXPECT_EQ(watch.armedFor->ifIndex, 2u);
    EXPECT_EQ(watch.armedFor->address, InetAddr("192.0.2.1"));
    EXPECT_EQ(watch.armedFor->mac, kGatewayMac);

    watch.queued = {{{kAttackerMac, 40}}, 20000};
    now += 3s;
    keeper.Tick();
    ASSERT_THAT(AttackLines(), ElementsAre("Attack: 02-ba-d0-ba-d0-66 claims to be 192.0.2.1 (40 "
                                           "forged answers read from it, 20000 seen in all); the "
                                           "pin of 02-00-5e-00-02-01 holds\n"));
    EXPECT_EQ(notes.size(), 1u);

    // The same attacker within the minute: counted, not told.
    Clear();
    watch.queued = {{{kAttackerMac, 40}}, 20000};
    now += 3s;
    keeper.Tick();
    EXPECT_THAT(AttackLines(), IsEmpty());
    EXPECT_EQ(keeper.ForgedAnswersSeen(), 40000u);

    now += 1min;
    watch.queued = {{{kAttackerMac, 1}}, 1};
    keeper.Tick();
    EXPECT_THAT(AttackLines(), ElementsAre(HasSubstr("(81 forged answers read from it, 40001")));
}

// The senders of the answers read last, the most answers first: the devices
// the window names. A drain that names nobody keeps the last ones named.
TEST_F(AttackWatchTest, NamesTheSendersOfTheLastForgedAnswers) {
    StartBound();
    keeper.Tick();
    EXPECT_THAT(keeper.LastAttackers(), IsEmpty());
    constexpr MacAddress kOther{0x02, 0xba, 0xd0, 0xba, 0xd0, 0x67};
    watch.queued = {{{kOther, 3}, {kAttackerMac, 40}}, 43};
    now += 3s;
    keeper.Tick();
    EXPECT_THAT(keeper.LastAttackers(), ElementsAre(kAttackerMac, kOther));
    watch.queued = {{}, 7};
    now += 3s;
    keeper.Tick();
    EXPECT_THAT(keeper.LastAttackers(), ElementsAre(kAttackerMac, kOther));
    watch.queued = {{{kOther, 1}}, 1};
    now += 3s;
    keeper.Tick();
    EXPECT_THAT(keeper.LastAttackers(), ElementsAre(kOther));
}

TEST_F(AttackWatchTest, AFloodOfNewMacsCostsAFewLinesAMinute) {
    StartBound();
    keeper.Tick();
    constexpr int kMinutes = 5;
    for (int tick = 0; tick < kMinutes * 20; ++tick) {
        ForgedAnswers seen;
        for (int i = 0; i < 80; ++i) {
            const auto n = static_cast<std::uint8_t>(i);
            seen.byMac.push_back(
                {MacAddress{0x02, 0xf1, static_cast<std::uint8_t>(tick), n, 0, 1}, 1});
        }
        seen.total = 60000;
        watch.queued = seen;
        now += 3s;
        keeper.Tick();
    }
    // Three attackers and one summary a minute.
    EXPECT_LE(AttackLines().size(), 4u * (kMinutes + 1));
    EXPECT_THAT(AttackLines(), Contains(HasSubstr("MACs claim to be 192.0.2.1")));
    EXPECT_EQ(keeper.ForgedAnswersSeen(), kMinutes * 20u * 60000u);
    EXPECT_LE(keeper.AttackersTracked(), 1024u) << "8000 MACs were sent";
}

// Ever-new subjects, as a flood of new MACs makes them: the limiter forgets
// the old ones instead of growing, and still thins a repeated one.
TEST(ReportLimiterTest, StaysBoundedUnderEverNewSubjects) {
    ReportLimiter limiter(std::chrono::minutes(1), 256);
    const ReportLimiter::Clock::time_point start{};
    for (int i = 0; i < 10000; ++i) EXPECT_TRUE(limiter.Allow("mac " + std::to_string(i), start));
    EXPECT_LE(limiter.Subjects(), 256u);
    EXPECT_FALSE(limiter.Allow("mac 9999", start + std::chrono::seconds(1)));
    EXPECT_TRUE(limiter.Allow("mac 9999", start + std::chrono::minutes(1)));
}

TEST_F(AttackWatchTest, FollowsThePinAndStopsWhenLifted) {
    StartBound();
    keeper.Tick();
    ASSERT_TRUE(watch.armed);
    // A new router claims the address once the old one has gone: the watch
    // now guards its MAC.
    net.Answer("192.0.2.1", kNewRouterMac);
    for (int i = 0; i < 12; ++i) {
        now += 3s;
        watch.queued.total = 1;
        watch.queued.byMac = {{kNewRouterMac, 1}};
        keeper.Tick();
    }
    keeper.Tick();
    EXPECT_EQ(watch.armedFor->mac, kNewRouterMac);

    ASSERT_TRUE(IsLifted(keeper.Lift()));
    keeper.Tick();
    EXPECT_FALSE(watch.armed);
}

// --- the pin's owner ----------------------------------------------------------

// A router replaced behind the switch: the pinned MAC's owner answers
// nothing any more, a new MAC claims the address and answers alone. The pin
// follows it only then, and says so as a change of the gateway. Silence
// alone (a busy router, or one an attacker silenced) moves nothing; nor does
// a rival while the owner answers, or when its MAC was declared.
struct OwnerCase {
    const char* name;
    bool ownerAnswers;
    bool rivalClaims;
    bool declared;
    const char* pinnedAfter;
    bool ownerEchoes = false;  // answers the echo alone (an ARP-silent router)
};

void PrintTo(const OwnerCase& c, std::ostream* out) {
    *out << c.name;
}

class PinOwner : public AttackWatchTest, public ::testing::WithParamInterface<OwnerCase> {
protected:
    PinOwner() { keeper.SetOwnerProbe(&echo); }

    wardlyn::testing::FakeOwnerProbe echo;
};

TEST_P(PinOwner, OnlyAGoneOwnerGivesUpThePin) {
    const OwnerCase& c = GetParam();
    GatewayKnowledge knowledge;
    if (c.declared) knowledge.Declare(InetAddr("192.0.2.1"), kGatewayMac);
    keeper.SetKnowledge(&knowledge);
    StartBound();
    net.Answer("192.0.2.1", kNewRouterMac);
    std::vector<std::string> probes;
    bool changeTold = false;
    for (int tick = 0; tick < 20; ++tick) {
        if (c.ownerAnswers) watch.queued.repliesFromPin = 1;
        if (c.ownerEchoes) echo.Answer(1, now);
        if (c.rivalClaims) {
            watch.queued.total = 1;
            watch.queued.byMac = {{kNewRouterMac, 1}};
        }
        now += 3s;
        Clear();
        keeper.Tick();
        for (const std::string& call : net.calls) {
            if (call.starts_with("probe")) probes.push_back(call);
        }
        for (const std::string& note : notes) {
            changeTold = changeTold || note.find("changed its MAC") != std::string::npos;
        }
    }
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), c.pinnedAfter);
    EXPECT_EQ(changeTold, std::string(c.pinnedAfter) == "02-00-5e-00-02-fe");
    // The owner is asked by unicast, never the whole link, unless declared.
    if (!c.declared) {
        EXPECT_THAT(probes, Contains(StartsWith("probe 192.0.2.1 02-00-5e-00-02-")));
        ASSERT_FALSE(echo.sent.empty());
        EXPECT_EQ(echo.sent.front().ifIndex, 2u);
        EXPECT_EQ(echo.sent.front().gatewayAddress, InetAddr("192.0.2.1"));
        EXPECT_EQ(echo.sent.front().pinnedMac, kGatewayMac);
    } else {
        EXPECT_THAT(probes, IsEmpty());
        EXPECT_TRUE(echo.sent.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, PinOwner,
    ::testing::Values(
        OwnerCase{"GoneOwnerIsReplaced", false, true, false, "02-00-5e-00-02-fe"},
        OwnerCase{"SilenceAloneMovesNothing", false, false, false, "02-00-5e-00-02-01"},
        OwnerCase{"OwnerThatAnswersKeepsThePin", true, true, false, "02-00-5e-00-02-01"},
        OwnerCase{"DeclaredMacIsNeverGivenUp", false, true, true, "02-00-5e-00-02-01"},
        // An ARP-silent router that answers the echo is there.
        OwnerCase{"OwnerThatAnswersTheEchoKeepsThePin", false, true, false, "02-00-5e-00-02-01",
                  true}),
    [](const auto& param) { return std::string(param.param.name); });

// --- what is known ------------------------------------------------------------

// A contest is settled by what is vouched for: a declared MAC is pinned
// without asking, a trusted or corroborated one is asked alone and pinned
// when it answers. A tentative record (one lone answer once) or no
// knowledge leaves the contest open.
struct KnownCase {
    const char* name;
    bool declared;
    std::optional<Standing> remembered;
    ProtectionState state;
    bool asks;
};

class KnownGateway : public KeeperTest, public ::testing::WithParamInterface<KnownCase> {};

TEST_P(KnownGateway, SettlesTheContest) {
    const KnownCase& c = GetParam();
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    if (c.declared) knowledge.Declare(InetAddr("192.0.2.1"), kGatewayMac);
    if (c.remembered == Standing::Tentative) {
        (void)knowledge.Sighted(InetAddr("192.0.2.1"), kGatewayMac);
    }
    if (c.remembered == Standing::Corroborated) {
        Corroborate(knowledge, wall, InetAddr("192.0.2.1"), kGatewayMac);
    }
    if (c.remembered == Standing::Trusted) {
        ASSERT_TRUE(knowledge.Trust(InetAddr("192.0.2.1"), kGatewayMac));
    }
    keeper.SetKnowledge(&knowledge);
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    EXPECT_EQ(keeper.Start(), c.state);
    EXPECT_EQ(std::count(net.calls.begin(), net.calls.end(), "arp 192.0.2.1") > 0, c.asks);
    if (c.state == ProtectionState::Bound) {
        ASSERT_NE(Pin(), nullptr);
        EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
    } else {
        EXPECT_EQ(Pin(), nullptr);
    }
    // A vouched MAC is asked alone, by unicast, which the attacker never hears.
    const bool vouched = c.remembered && *c.remembered != Standing::Tentative;
    EXPECT_EQ(std::count(net.calls.begin(), net.calls.end(), "ask 192.0.2.1 02-00-5e-00-02-01"),
              vouched && !c.declared ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Knowledge, KnownGateway,
    ::testing::Values(
        KnownCase{"Nothing", false, std::nullopt, ProtectionState::Contested, true},
        KnownCase{"Tentative", false, Standing::Tentative, ProtectionState::Contested, true},
        KnownCase{"Corroborated", false, Standing::Corroborated, ProtectionState::Bound, false},
        KnownCase{"Trusted", false, Standing::Trusted, ProtectionState::Bound, false},
        KnownCase{"Declared", true, std::nullopt, ProtectionState::Bound, false}),
    [](const auto& param) { return std::string(param.param.name); });

// Another network with the same gateway address: the corroborated MAC is
// silent when asked alone, and the MAC that answers alone is pinned and
// remembered beside it, as tentative.
TEST_F(KeeperTest, ASilentVouchedMacAndALoneAnswerAreAConflict) {
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    Corroborate(knowledge, wall, InetAddr("192.0.2.1"), kNewRouterMac);
    keeper.SetKnowledge(&knowledge);
    EXPECT_EQ(keeper.Start(), ProtectionState::Conflict);
    EXPECT_THAT(net.calls, Contains("ask 192.0.2.1 02-00-5e-00-02-fe"));
    // The PC follows the MAC that answers, as it would without the program,
    // and nobody is blamed: a person is asked.
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
    EXPECT_TRUE(keeper.HoldsPin());
    const std::vector<ClaimantFacts> claimants = keeper.Claimants();
    ASSERT_EQ(claimants.size(), 2u);
    EXPECT_EQ(claimants[0].mac, kGatewayMac);
    EXPECT_EQ(
        EvidenceTokens(claimants[0].evidence),
        (std::vector<std::string>{"pinned", "remembered", "answers-probes", "answered-alone"}));
    EXPECT_EQ(claimants[1].mac, kNewRouterMac);
    EXPECT_EQ(EvidenceTokens(claimants[1].evidence),
              (std::vector<std::string>{"corroborated", "silent"}));
    EXPECT_THAT(notes, Not(Contains(HasSubstr("Attack"))));
    const auto learned = knowledge.Find(InetAddr("192.0.2.1"), kGatewayMac);
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->standing, Standing::Tentative);
}

// Where the segment floods unicast, a forger hears the request meant for
// the remembered MAC and answers it first: every answer of the round counts,
// the remembered one is pinned and the forger told as an attacker, nobody
// else asked. When the remembered MAC misses the request sent to it alone,
// everyone is asked, and among the MACs that claim the gateway the
// remembered one is pinned. A MAC that answered without being remembered is
// nobody known, and is not pinned from it.
struct UnsettledUnicastCase {
    const char* name;
    bool forgerAnswers;
    bool requestsLost;
    bool everyoneAsked;
};

void PrintTo(const UnsettledUnicastCase& c, std::ostream* out) {
    *out << c.name;
}

class KnownAmongContenders : public KeeperTest,
                             public ::testing::WithParamInterface<UnsettledUnicastCase> {};

TEST_P(KnownAmongContenders, PinsTheRememberedMacAndNamesTheOthers) {
    const UnsettledUnicastCase& c = GetParam();
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    Corroborate(knowledge, wall, InetAddr("192.0.2.1"), kGatewayMac);
    keeper.SetKnowledge(&knowledge);
    if (c.forgerAnswers) net.unicastForger = kAttackerMac;
    if (c.requestsLost) net.askArpError = Error{ErrorKind::NoAnswer, 0, "ARP request"};
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    EXPECT_EQ(keeper.Start(), ProtectionState::Bound);
    EXPECT_THAT(net.calls, Contains("ask 192.0.2.1 02-00-5e-00-02-01"));
    EXPECT_EQ(std::count(net.calls.begin(), net.calls.end(), "arp 192.0.2.1") > 0, c.everyoneAsked);
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
    EXPECT_THAT(notes, Contains("Attack: 02-ba-d0-ba-d0-66 claims to be 192.0.2.1 as well; "
                                "pinned the remembered 02-00-5e-00-02-01"));
    EXPECT_FALSE(knowledge.Find(InetAddr("192.0.2.1"), kAttackerMac));
}

INSTANTIATE_TEST_SUITE_P(Unicast, KnownAmongContenders,
                         ::testing::Values(UnsettledUnicastCase{"ForgerAnswersFirst", true, false,
                                                                false},
                                           UnsettledUnicastCase{"RequestsLost", false, true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// Which one of the contenders is known: the declared MAC is the only word
// when there is one; else the one corroborated MAC, and none when two are.
struct KnownAmongCase {
    const char* name;
    std::optional<MacAddress> declared;
    std::vector<MacAddress> remembered;
    std::vector<MacAddress> contenders;
    std::optional<MacAddress> known;
};

void PrintTo(const KnownAmongCase& c, std::ostream* out) {
    *out << c.name;
}

class KnownAmongRows : public ::testing::TestWithParam<KnownAmongCase> {};

TEST_P(KnownAmongRows, NamesTheOneKnownMac) {
    const KnownAmongCase& c = GetParam();
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    const std::uint32_t gateway = InetAddr("192.0.2.1");
    if (c.declared) knowledge.Declare(gateway, *c.declared);
    for (const MacAddress& mac : c.remembered) Corroborate(knowledge, wall, gateway, mac);
    EXPECT_EQ(knowledge.KnownAmong(gateway, c.contenders), c.known);
    EXPECT_EQ(knowledge.KnownAmong(InetAddr("192.0.2.2"), c.contenders), std::nullopt)
        << "what is known is known for its own address";
}

INSTANTIATE_TEST_SUITE_P(
    Knowledge, KnownAmongRows,
    ::testing::Values(
        KnownAmongCase{"NothingKnown", std::nullopt, {}, {kAttackerMac, kGatewayMac}, std::nullopt},
        KnownAmongCase{
            "OneRemembered", std::nullopt, {kGatewayMac}, {kAttackerMac, kGatewayMac}, kGatewayMac},
        KnownAmongCase{"RememberedNotAmongThem",
                       std::nullopt,
                       {kNewRouterMac},
                       {kAttackerMac, kGatewayMac},
                       std::nullopt},
        KnownAmongCase{"TwoRemembered",
                       std::nullopt,
                       {kGatewayMac, kAttackerMac},
                       {kAttackerMac, kGatewayMac},
                       std::nullopt},
        KnownAmongCase{
            "Declared", kGatewayMac, {kAttackerMac}, {kAttackerMac, kGatewayMac}, kGatewayMac},
        KnownAmongCase{"DeclaredNotAmongThem",
                       kNewRouterMac,
                       {kGatewayMac},
                       {kAttackerMac, kGatewayMac},
                       std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

// A MAC that answered alone is remembered for the next run, as tentative:
// whoever answered first once does not settle the next run's contest.
TEST_F(KeeperTest, ALoneAnswerIsRememberedForTheNextRun) {
    wardlyn::testing::TempFolder folder("wardlyn-known");
    const std::string store = folder.Path().string() + "/gateways";
    const auto wall = [] { return kWallStart; };
    {
        GatewayKnowledge knowledge(store, wall);
        keeper.SetKnowledge(&knowledge);
        ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
        keeper.SetKnowledge(nullptr);
    }
    EXPECT_EQ(wardlyn::testing::ReadFile(store),
              "192.0.2.1 02:00:5e:00:02:01 tentative 1700000000 1700000000 1 0\n");
    const GatewayKnowledge next(store, wall);
    const auto learned = next.Find(InetAddr("192.0.2.1"), kGatewayMac);
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->standing, Standing::Tentative);
    EXPECT_EQ(next.KnownAmong(InetAddr("192.0.2.1"), {kAttackerMac, kGatewayMac}), std::nullopt);
}

// --- a person's word ----------------------------------------------------------

// A person trusts one MAC: the store keeps it as trusted; for the gateway it
// is pinned at once, whatever the network said, and the protection is bound
// with one "settled" event. For another address, or while the user lifted
// the protection, only the word is kept.
struct TrustCase {
    const char* name;
    bool contested;  // both MACs answered the start's broadcast
    bool lifted;
    const char* address;
    MacAddress mac;
    ProtectionState state;
    const char* pinnedAfter;  // nullptr: nothing pinned
    const char* previousMac;  // the pin the settled event replaced, "" none
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.name;
}

class PersonTrusts : public KeeperTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(PersonTrusts, PinsTheChosenMacOfTheGatewayAtOnce) {
    const TrustCase& c = GetParam();
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    keeper.SetKnowledge(&knowledge);
    if (c.contested) net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    (void)keeper.Start();
    if (c.lifted) ASSERT_TRUE(std::holds_alternative<lift::Lifted>(keeper.Lift()));
    RecordEvents();
    Clear();
    ASSERT_TRUE(keeper.Trust(InetAddr(c.address), c.mac));
    EXPECT_EQ(keeper.State(), c.state);
    if (c.pinnedAfter == nullptr) {
        EXPECT_EQ(Pin(), nullptr);
    } else {
        ASSERT_NE(Pin(), nullptr);
        EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), c.pinnedAfter);
    }
    // Nobody was asked: the person's word is the answer.
    EXPECT_THAT(net.calls, Not(Contains(StartsWith("arp "))));
    EXPECT_THAT(net.calls, Not(Contains(StartsWith("ask "))));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].kind, ProtectionEventKind::Settled);
    EXPECT_THAT(recorded[0].message, HasSubstr("a person trusts"));
    EXPECT_EQ(recorded[0].previousGatewayMac, c.previousMac);
    const auto known = knowledge.Find(InetAddr(c.address), c.mac);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->standing, Standing::Trusted);
    if (c.state == ProtectionState::Bound) {
        EXPECT_THAT(keeper.Describe(), HasSubstr(std::string("pinned to ") + c.pinnedAfter));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trust, PersonTrusts,
    ::testing::Values(TrustCase{"SettlesAContest", true, false, "192.0.2.1", kGatewayMac,
                                ProtectionState::Bound, "02-00-5e-00-02-01", ""},
                      TrustCase{"ChoosesTheAttackersMacIfTheyMustAndItIsPinned", true, false,
                                "192.0.2.1", kAttackerMac, ProtectionState::Bound,
                                "02-ba-d0-ba-d0-66", ""},
                      TrustCase{"ReplacesTheBoundPin", false, false, "192.0.2.1", kNewRouterMac,
                                ProtectionState::Bound, "02-00-5e-00-02-fe", "02-00-5e-00-02-01"},
                      TrustCase{"SamePinStaysBound", false, false, "192.0.2.1", kGatewayMac,
                                ProtectionState::Bound, "02-00-5e-00-02-01", ""},
                      TrustCase{"AnotherAddressChangesNoPin", false, false, "198.51.100.1",
                                kNewRouterMac, ProtectionState::Bound, "02-00-5e-00-02-01", ""},
                      TrustCase{"LiftedStaysLifted", false, true, "192.0.2.1", kNewRouterMac,
                                ProtectionState::Lifted, nullptr, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KeeperTest, ATrustedMacSettlesTheNextContestAlone) {
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    keeper.SetKnowledge(&knowledge);
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    ASSERT_EQ(keeper.Start(), ProtectionState::Contested);
    ASSERT_TRUE(keeper.Trust(InetAddr("192.0.2.1"), kGatewayMac));
    EXPECT_TRUE(keeper.HoldsPin());
    // The next run, with the same contest: the trusted MAC is asked alone.
    GatewayGuard nextGuard{net, [this](const char* text) { debug.emplace_back(text); }};
    ProtectionKeeper next{nextGuard,
                          [this](const char* text) { debug.emplace_back(text); },
                          {},
                          [this] { return now; }};
    next.SetKnowledge(&knowledge);
    net.table.clear();
    Clear();
    EXPECT_EQ(next.Start(), ProtectionState::Bound);
    EXPECT_THAT(net.calls, Contains("ask 192.0.2.1 02-00-5e-00-02-01"));
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
}

TEST_F(KeeperTest, ARefusedWriteLeavesTheStateAndSaysWhy) {
    GatewayKnowledge knowledge;
    keeper.SetKnowledge(&knowledge);
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    ASSERT_EQ(keeper.Start(), ProtectionState::Contested);
    net.setError = Error{ErrorKind::PermissionDenied, EPERM, "RTM_NEWNEIGH"};
    net.setFailuresLeft = 100;
    const auto trusted = keeper.Trust(InetAddr("192.0.2.1"), kGatewayMac);
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(keeper.State(), ProtectionState::Contested);
    EXPECT_EQ(Pin(), nullptr);
}

TEST_F(KeeperTest, TrustAndForgetWithoutKnowledgeAreRefused) {
    StartBound();
    EXPECT_EQ(keeper.Trust(InetAddr("192.0.2.1"), kGatewayMac).error().kind,
              ErrorKind::Unsupported);
    EXPECT_EQ(keeper.Forget(InetAddr("192.0.2.1"), kGatewayMac).error().kind,
              ErrorKind::Unsupported);
}

// Forgetting is the store's alone: the pin stays, and the act is an event.
TEST_F(KeeperTest, ForgetLeavesThePinAndTellsTheAct) {
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    keeper.SetKnowledge(&knowledge);
    StartBound();
    ASSERT_TRUE(knowledge.Find(InetAddr("192.0.2.1"), kGatewayMac));
    RecordEvents();
    Clear();
    ASSERT_TRUE(keeper.Forget(InetAddr("192.0.2.1"), kGatewayMac));
    EXPECT_FALSE(knowledge.Find(InetAddr("192.0.2.1"), kGatewayMac));
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(Told(ProtectionEventKind::Settled), 1);
    EXPECT_TRUE(net.calls.empty());
    const auto again = keeper.Forget(InetAddr("192.0.2.1"), kGatewayMac);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(Told(ProtectionEventKind::Settled), 1) << "nothing forgotten, nothing told";
}

// An open contest without a pin: the kernel's entry is put back as it was
// before the requests, so asking never leaves an answer of the attacker's in
// it, and the watch counts every MAC that claims the gateway.
TEST_F(AttackWatchTest, AnOpenContestPutsTheKernelsEntryBack) {
    net.table.clear();
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_DYNAMIC));
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    net.onArp = [this] {
        net.table.back() = FakeIpHelper::Row(2, "192.0.2.1", kAttackerMac, MIB_IPNET_TYPE_DYNAMIC);
    };
    EXPECT_EQ(keeper.Start(), ProtectionState::Contested);
    ASSERT_NE(net.Find(2, "192.0.2.1"), nullptr);
    EXPECT_EQ(MacText(net.Find(2, "192.0.2.1")->bPhysAddr).str(), "02-00-5e-00-02-01");
    keeper.Tick();
    ASSERT_TRUE(watch.armed);
    EXPECT_EQ(watch.armedFor->mac, MacAddress{});
    // Both claimants are named; none is counted as forged while no pin says
    // which MAC is the gateway's.
    watch.queued.byMac = {{kAttackerMac, 5}, {kGatewayMac, 2}};
    watch.queued.total = 7;
    now += 3s;
    keeper.Tick();
    EXPECT_EQ(keeper.ForgedAnswersSeen(), 0u);
    EXPECT_THAT(notes, Contains(HasSubstr("Contested: 02-ba-d0-ba-d0-66 claims to be 192.0.2.1")));
    EXPECT_THAT(notes, Contains(HasSubstr("Contested: 02-00-5e-00-02-01 claims to be 192.0.2.1")));
}

// --- how often the network is asked ----------------------------------------

// Ticks come every few seconds, but each broadcast request invites the
// attacker's answer and costs the wait for it: the network is asked only as
// often as each case allows. A contest, also one that keeps an earlier pin,
// is asked again a minute later, then ever less often up to every 15
// minutes, each try counted once and no pin told again.
class Pacing;

struct PaceCase {
    const char* name;
    std::function<void(Pacing&)> arrange;
    const char* address;  // whose broadcast requests are timed
    std::chrono::seconds tick;
    std::chrono::seconds run;
    std::vector<int> askedAt;  // seconds after the arrangement
    bool contested;            // the state stays contested throughout
};

void PrintTo(const PaceCase& c, std::ostream* out) {
    *out << c.name;
}

class Pacing : public AttackWatchTest, public ::testing::WithParamInterface<PaceCase> {
public:
    using KeeperTest::keeper;
    using KeeperTest::net;
    using KeeperTest::Pin;
    using KeeperTest::StartBound;
    bool rivalEachTick = false;

    static void SilentGateway(Pacing& test) {
        test.net.arpAnswers.clear();
        ASSERT_EQ(test.keeper.Start(), ProtectionState::Unbound);
    }
    // Bound, and its owner answers no probe; the same MAC answers a broadcast.
    static void SilentOwner(Pacing& test) { test.StartBound(); }
    // The same, while a rival claims the address on every tick.
    static void GoneOwner(Pacing& test) {
        test.StartBound();
        test.rivalEachTick = true;
    }
    // Three hops carry the default traffic: the second is pinned, the
    // third does not answer.
    static void SilentNextHop(Pacing& test) {
        test.net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100},
                                   {0, InetAddr("192.0.2.2"), 2, 100},
                                   {0, InetAddr("192.0.2.3"), 2, 100}}};
        test.net.Answer("192.0.2.2", kNewRouterMac);
        test.StartBound();
        ASSERT_NE(test.Pin(2, "192.0.2.2"), nullptr);
        ASSERT_EQ(test.Pin(2, "192.0.2.3"), nullptr);
    }
    static void OpenContest(Pacing& test) {
        test.net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
        ASSERT_EQ(test.keeper.Start(), ProtectionState::Contested);
        ASSERT_FALSE(test.keeper.HoldsPin());
    }
    static void ContestKeepsOurPin(Pacing& test) {
        test.StartBound();
        test.net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
        ASSERT_EQ(test.keeper.Protect(), ProtectionState::Contested);
        ASSERT_TRUE(test.keeper.HoldsPin());
    }
    // A restart finds an earlier run's pin that nothing remembers.
    static void ContestKeepsAPinFound(Pacing& test) {
        test.net.table = {FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac)};
        test.net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
        ASSERT_EQ(test.keeper.Start(), ProtectionState::Contested);
        ASSERT_TRUE(test.keeper.HoldsPin());
    }
};

TEST_P(Pacing, TheNetworkIsAskedOnlyAsOftenAsTheCaseAllows) {
    const PaceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    RecordEvents();
    Clear();
    const std::uint64_t contestsBefore = keeper.Contests();
    const std::string request = std::string("arp ") + c.address;
    std::vector<int> askedAt;
    for (auto elapsed = c.tick; elapsed <= c.run; elapsed += c.tick) {
        now += c.tick;
        if (rivalEachTick) {
            watch.queued.total = 1;
            watch.queued.byMac = {{kAttackerMac, 1}};
        }
        keeper.Tick();
        const auto asked = std::count(net.calls.begin(), net.calls.end(), request);
        for (int i = 0; i < asked; ++i) askedAt.push_back(static_cast<int>(elapsed.count()));
        net.calls.clear();
        if (c.contested) {
            ASSERT_EQ(keeper.State(), ProtectionState::Contested) << elapsed.count();
        }
    }
    EXPECT_EQ(askedAt, c.askedAt);
    if (c.contested) {
        EXPECT_EQ(keeper.Contests(), contestsBefore + askedAt.size()) << "a try, a contest";
        EXPECT_EQ(Told(ProtectionEventKind::Pinned), 0) << "nothing new was pinned";
    }
}

const std::vector<int> kContestTries{60, 180, 420, 900, 1800, 2700};

INSTANTIATE_TEST_SUITE_P(
    Cases, Pacing,
    ::testing::Values(
        // 3 s, then twice as long each time, up to every 30 s.
        PaceCase{"SilentGateway",
                 &Pacing::SilentGateway,
                 "192.0.2.1",
                 1s,
                 300s,
                 {3, 9, 21, 45, 75, 105, 135, 165, 195, 225, 255, 285},
                 false},
        // Silence alone asks nobody: an idle PC sends no broadcast.
        PaceCase{"SilentOwner", &Pacing::SilentOwner, "192.0.2.1", 3s, 180s, {}, false},
        // Once gone (15 s unanswered, a rival since), one broadcast each 30 s.
        PaceCase{"GoneOwner",
                 &Pacing::GoneOwner,
                 "192.0.2.1",
                 3s,
                 180s,
                 {15, 45, 75, 105, 135, 165},
                 false},
        // A hop is asked when the routes change, never on a tick.
        PaceCase{"SilentNextHop", &Pacing::SilentNextHop, "192.0.2.3", 3s, 120s, {}, false},
        PaceCase{"OpenContest", &Pacing::OpenContest, "192.0.2.1", 3s, 3000s, kContestTries, true},
        PaceCase{"ContestKeepsOurPin", &Pacing::ContestKeepsOurPin, "192.0.2.1", 3s, 3000s,
                 kContestTries, true},
        PaceCase{"ContestKeepsAPinFound", &Pacing::ContestKeepsAPinFound, "192.0.2.1", 3s, 3000s,
                 kContestTries, true}),
    [](const auto& param) { return std::string(param.param.name); });

// --- identity in conflict -----------------------------------------------------

constexpr MacAddress kMakersMac{0x00, 0x1B, 0x21, 0x12, 0x34, 0x56};

class ConflictTest : public AttackWatchTest {
public:
    // For the cases' steps.
    using AttackWatchTest::keeper;
    using AttackWatchTest::net;
    using AttackWatchTest::StartBound;

protected:
    ConflictTest() {
        keeper.SetMakers([](const MacAddress& mac) {
            return mac[0] == 0x00 && mac[1] == 0x1B && mac[2] == 0x21 ? "Intel Corporate"
                                                                      : "Should Not Be Asked";
        });
        RecordEvents();
    }
    // The gateway's own MAC, pinned and vouched, against a newcomer that
    // announced itself.
    std::vector<ClaimantFacts> TwoClaimants() const {
        return {{kGatewayMac, Evidence::Pinned | Evidence::Corroborated | Evidence::AnswersProbes},
                {kMakersMac, static_cast<std::uint32_t>(Evidence::Announced)}};
    }
};

struct ConflictCase {
    const char* name;
    std::function<void(ConflictTest&)> before;  // the state the conflict begins in
    bool holdsPin;
};

class ConflictEntered : public ConflictTest, public ::testing::WithParamInterface<ConflictCase> {};

// Whatever the state before, a conflict keeps the pin as it was, blames
// nobody, names both claimants with what they did and who made them, and
// says so once a minute.
TEST_P(ConflictEntered, KeepsThePinAndNamesBothClaimants) {
    const ConflictCase& c = GetParam();
    c.before(*this);
    recorded.clear();
    Clear();
    const bool pinned = Pin() != nullptr;
    keeper.EnterConflict(TwoClaimants(), "");
    EXPECT_EQ(keeper.State(), ProtectionState::Conflict);
    EXPECT_STREQ(StateName(keeper.State()), "conflict");
    EXPECT_EQ(keeper.HoldsPin(), c.holdsPin);
    EXPECT_EQ(Pin() != nullptr, pinned);  // nothing written, nothing lifted
    EXPECT_THAT(net.calls, IsEmpty());
    EXPECT_EQ(keeper.Claimants(), TwoClaimants());

    const std::string line =
        "conflict: 192.0.2.1 is claimed by 02:00:5e:00:02:01 (pinned, corroborated, "
        "answers-probes; locally administered) and 00:1b:21:12:34:56 (announced; maker Intel "
        "Corporate); a person must choose: wardlyn --trust 192.0.2.1=MAC";
    EXPECT_EQ(keeper.Describe(), line);
    ASSERT_EQ(recorded.size(), 1u);
    const ProtectionEvent& event = recorded[0];
    EXPECT_EQ(event.kind, ProtectionEventKind::IdentityConflict);
    EXPECT_EQ(event.message, "Wardlyn: " + line);
    EXPECT_THAT(event.otherMacs, ElementsAre("02-00-5e-00-02-01", "00-1b-21-12-34-56"));
    EXPECT_EQ(event.gatewayMac, c.holdsPin ? "02-00-5e-00-02-01" : "");
    EXPECT_THAT(
        event.claimants,
        ElementsAre(
            ClaimantReport{"02-00-5e-00-02-01", "", {"pinned", "corroborated", "answers-probes"}},
            ClaimantReport{"00-1b-21-12-34-56", "Intel Corporate", {"announced"}}));
    EXPECT_THAT(notes, ElementsAre("Wardlyn: " + line));

    // Said again within the minute: not told again; a minute on, told.
    keeper.EnterConflict(TwoClaimants(), "");
    EXPECT_EQ(Told(ProtectionEventKind::IdentityConflict), 1);
    EXPECT_EQ(keeper.HoldsPin(), c.holdsPin);
    now += 1min;
    keeper.EnterConflict(TwoClaimants(), "");
    EXPECT_EQ(Told(ProtectionEventKind::IdentityConflict), 2);
    EXPECT_EQ(keeper.HoldsPin(), c.holdsPin);
}

INSTANTIATE_TEST_SUITE_P(
    From, ConflictEntered,
    ::testing::Values(ConflictCase{"Bound", [](ConflictTest& t) { t.StartBound(); }, true},
                      ConflictCase{"Unbound",
                                   [](ConflictTest& t) {
                                       t.net.arpAnswers.erase(InetAddr("192.0.2.1"));
                                       ASSERT_EQ(t.keeper.Start(), ProtectionState::Unbound);
                                   },
                                   false},
                      ConflictCase{"ContestKeepingThePin",
                                   [](ConflictTest& t) {
                                       t.StartBound();
                                       t.net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
                                       ASSERT_EQ(t.keeper.Protect(), ProtectionState::Contested);
                                   },
                                   true},
                      ConflictCase{"OpenContest",
                                   [](ConflictTest& t) {
                                       t.net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
                                       ASSERT_EQ(t.keeper.Start(), ProtectionState::Contested);
                                   },
                                   false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConflictTest, WhyAndAThirdClaimantAreInTheLine) {
    StartBound();
    auto claimants = TwoClaimants();
    claimants.push_back({kNewRouterMac, Evidence::Silent | Evidence::Remembered});
    keeper.EnterConflict(claimants, "the pinned MAC fell silent");
    EXPECT_EQ(keeper.Describe(),
              "conflict: 192.0.2.1 is claimed by 02:00:5e:00:02:01 (pinned, corroborated, "
              "answers-probes; locally administered), 00:1b:21:12:34:56 (announced; maker Intel "
              "Corporate) and 02:00:5e:00:02:fe (remembered, silent; locally administered); the "
              "pinned MAC fell silent; a person must choose: wardlyn --trust 192.0.2.1=MAC");
}

// While a person is asked, the held pin is defended as a bound one, the
// network is not asked again on its own while the pin's owner answers, and
// no answer is called forged.
TEST_F(ConflictTest, TheHeldPinIsDefendedAndNobodyIsBlamed) {
    StartBound();
    keeper.Tick();
    ASSERT_TRUE(watch.armed);
    keeper.EnterConflict(TwoClaimants(), "");
    Clear();
    net.table.clear();
    Feed({Neighbour(Kind::NeighbourGone, 2, "192.0.2.1", kGatewayMac, 4)});
    EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4"));
    EXPECT_EQ(keeper.State(), ProtectionState::Conflict);

    watch.queued = {{{kMakersMac, 40}}, 40};
    for (int tick = 0; tick < 40; ++tick) {
        now += 30s;
        watch.queued.repliesFromPin = 1;
        keeper.Tick();
    }
    EXPECT_THAT(net.calls, Not(Contains("arp 192.0.2.1")));
    EXPECT_EQ(keeper.ForgedAnswersSeen(), 0u);
    EXPECT_THAT(AttackLines(), IsEmpty());
    EXPECT_EQ(Told(ProtectionEventKind::ForgedAnswers), 0);
    EXPECT_EQ(keeper.State(), ProtectionState::Conflict);
}

// The person's choice (here: protect again) ends the conflict, and its
// claimants with it.
TEST_F(ConflictTest, LeavingTheConflictForgetsItsClaimants) {
    StartBound();
    keeper.EnterConflict(TwoClaimants(), "");
    ASSERT_THAT(keeper.Claimants(), Not(IsEmpty()));
    ASSERT_TRUE(IsLifted(keeper.Lift()));
    EXPECT_THAT(keeper.Claimants(), IsEmpty());
    EXPECT_FALSE(keeper.HoldsPin());
    EXPECT_EQ(keeper.Protect(), ProtectionState::Bound);
    EXPECT_THAT(keeper.Claimants(), IsEmpty());
    EXPECT_THAT(keeper.Describe(), StartsWith("bound: "));
}

// A contest's claimants are its contenders, each with what the store knows
// of it now and which of them holds a kept pin.
struct ContestClaimantsCase {
    const char* name;
    bool boundBefore;                              // the gateway's pin is kept through the contest
    std::function<void(GatewayKnowledge&)> learn;  // told the store once contested
    std::uint32_t attacker;
    std::uint32_t gateway;
};

class ContestClaimants : public ConflictTest,
                         public ::testing::WithParamInterface<ContestClaimantsCase> {};

TEST_P(ContestClaimants, AreTheContendersWithWhatIsKnown) {
    const ContestClaimantsCase& c = GetParam();
    if (c.boundBefore) StartBound();
    recorded.clear();
    net.Answer("192.0.2.1", kAttackerMac, {kGatewayMac});
    ASSERT_EQ(c.boundBefore ? keeper.Protect() : keeper.Start(), ProtectionState::Contested);
    ASSERT_EQ(Told(ProtectionEventKind::Contested), 1);
    EXPECT_EQ(recorded.back().claimants.size(), 2u);
    GatewayKnowledge knowledge;
    keeper.SetKnowledge(&knowledge);
    if (c.learn) c.learn(knowledge);
    EXPECT_THAT(keeper.Claimants(), ElementsAre(ClaimantFacts{kAttackerMac, c.attacker},
                                                ClaimantFacts{kGatewayMac, c.gateway}));
}

constexpr std::uint32_t kWithOthers = static_cast<std::uint32_t>(Evidence::AnsweredWithOthers);

INSTANTIATE_TEST_SUITE_P(
    Cases, ContestClaimants,
    ::testing::Values(
        ContestClaimantsCase{"NothingKnown", false, {}, kWithOthers, kWithOthers},
        ContestClaimantsCase{"PinKept", true, {}, kWithOthers, kWithOthers | Evidence::Pinned},
        ContestClaimantsCase{
            "Remembered", false,
            [](GatewayKnowledge& k) { (void)k.Sighted(InetAddr("192.0.2.1"), kAttackerMac); },
            kWithOthers | Evidence::Remembered, kWithOthers},
        ContestClaimantsCase{
            "Declared", true,
            [](GatewayKnowledge& k) { k.Declare(InetAddr("192.0.2.1"), kGatewayMac); }, kWithOthers,
            kWithOthers | Evidence::Pinned | Evidence::Declared},
        ContestClaimantsCase{"AnotherAddressKnown", false,
                             [](GatewayKnowledge& k) {
                                 k.Declare(InetAddr("192.0.2.9"), kGatewayMac);
                                 (void)k.Sighted(InetAddr("192.0.2.9"), kAttackerMac);
                             },
                             kWithOthers, kWithOthers}),
    [](const auto& param) { return std::string(param.param.name); });

// The user lifted the protection: nothing changes on its own, a conflict
// neither.
TEST_F(ConflictTest, NoConflictWhileLifted) {
    StartBound();
    ASSERT_TRUE(IsLifted(keeper.Lift()));
    recorded.clear();
    keeper.EnterConflict(TwoClaimants(), "");
    EXPECT_EQ(keeper.State(), ProtectionState::Lifted);
    EXPECT_THAT(keeper.Claimants(), IsEmpty());
    EXPECT_EQ(Told(ProtectionEventKind::IdentityConflict), 0);
}

TEST_F(ConflictTest, NoClaimantsWhileBoundOrUnbound) {
    EXPECT_THAT(keeper.Claimants(), IsEmpty());
    StartBound();
    EXPECT_THAT(keeper.Claimants(), IsEmpty());
}

// --- trust that is earned ------------------------------------------------------

// A rival's claim is an attack only on a pin that is the gateway's known
// identity. A MAC pinned from one lone answer (maybe the attacker's, won at
// first contact from a slow gateway) is not: a rival makes it a conflict,
// the pin held as it is, nobody blamed, a person asked.
struct RivalCase {
    const char* name;
    std::function<void(GatewayKnowledge&, std::int64_t&)> known;
    ProtectionState state;
    bool attackTold;
};

void PrintTo(const RivalCase& c, std::ostream* out) {
    *out << c.name;
}

class RivalClaims : public AttackWatchTest, public ::testing::WithParamInterface<RivalCase> {};

TEST_P(RivalClaims, AttackOnAKnownIdentityConflictOtherwise) {
    const RivalCase& c = GetParam();
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    c.known(knowledge, wall);
    keeper.SetKnowledge(&knowledge);
    StartBound();
    keeper.Tick();
    ASSERT_TRUE(watch.armed);
    watch.queued = {{{kAttackerMac, 3}}, 3};
    watch.queued.repliesFromPin = 1;
    now += 3s;
    keeper.Tick();
    EXPECT_EQ(keeper.State(), c.state);
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01") << "the pin holds either way";
    EXPECT_EQ(!AttackLines().empty(), c.attackTold);
    if (c.state == ProtectionState::Conflict) {
        const auto claimants = keeper.Claimants();
        ASSERT_EQ(claimants.size(), 2u);
        EXPECT_EQ(claimants[1].mac, kAttackerMac);
        EXPECT_TRUE(Has(claimants[1].evidence, Evidence::Announced));
        // The tentative record earns no more while the rival is about.
        wall += 2 * GatewayKnowledge::kCorroborationSpan;
        (void)knowledge.Sighted(InetAddr("192.0.2.1"), kGatewayMac);
        EXPECT_FALSE(knowledge.Vouches(InetAddr("192.0.2.1"), kGatewayMac));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trust, RivalClaims,
    ::testing::Values(RivalCase{"LoneAnswerOnly", [](GatewayKnowledge&, std::int64_t&) {},
                                ProtectionState::Conflict, false},
                      RivalCase{"Corroborated",
                                [](GatewayKnowledge& k, std::int64_t& wall) {
                                    Corroborate(k, wall, InetAddr("192.0.2.1"), kGatewayMac);
                                },
                                ProtectionState::Bound, true},
                      RivalCase{"Trusted",
                                [](GatewayKnowledge& k, std::int64_t&) {
                                    ASSERT_TRUE(k.Trust(InetAddr("192.0.2.1"), kGatewayMac));
                                },
                                ProtectionState::Bound, true}),
    [](const auto& param) { return std::string(param.param.name); });

// A MAC corroborated long ago and not seen since no longer outranks a fresh
// observation: it is not asked first, and its silence is no conflict.
TEST_F(KeeperTest, AMacNotSeenForLongOutranksNothing) {
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    Corroborate(knowledge, wall, InetAddr("192.0.2.1"), kNewRouterMac);
    wall += GatewayKnowledge::kStale + 1;
    keeper.SetKnowledge(&knowledge);
    EXPECT_EQ(keeper.Start(), ProtectionState::Bound);
    EXPECT_THAT(net.calls, Not(Contains("ask 192.0.2.1 02-00-5e-00-02-fe")));
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
}

// A tentative pin is asked about by broadcast every 20 minutes (the pin
// holds the entry meanwhile): answering alone each time, it is corroborated
// within the hour and asked about no more; a rival answering beside it makes
// a conflict at once.
TEST_F(AttackWatchTest, ATentativePinEarnsTrustByLoneAnswersOverTime) {
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    keeper.SetKnowledge(&knowledge);
    StartBound();
    Clear();
    std::vector<int> askedAtMinute;
    for (int minute = 1; minute <= 120; ++minute) {
        now += 60s;
        wall += 60;
        watch.queued.repliesFromPin = 1;
        keeper.Tick();
        const auto asked = std::count(net.calls.begin(), net.calls.end(), "arp 192.0.2.1");
        for (int i = 0; i < asked; ++i) askedAtMinute.push_back(minute);
        net.calls.clear();
    }
    EXPECT_EQ(askedAtMinute, (std::vector<int>{20, 40, 60}));
    EXPECT_TRUE(knowledge.Vouches(InetAddr("192.0.2.1"), kGatewayMac));
    EXPECT_EQ(keeper.State(), ProtectionState::Bound);
    EXPECT_EQ(Told(ProtectionEventKind::Pinned), 0) << "asking about the pin wrote nothing";
}

TEST_F(AttackWatchTest, ARivalAnsweringBesideATentativePinMakesAConflict) {
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    keeper.SetKnowledge(&knowledge);
    StartBound();
    net.Answer("192.0.2.1", kGatewayMac, {kAttackerMac});
    now += 20min;
    watch.queued.repliesFromPin = 1;
    keeper.Tick();
    EXPECT_EQ(keeper.State(), ProtectionState::Conflict);
    EXPECT_TRUE(keeper.HoldsPin());
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-01");
    EXPECT_THAT(AttackLines(), IsEmpty());
}

// A gone owner is followed in a conflict too: the person's choice is not
// waited for while the PC has no gateway.
TEST_F(AttackWatchTest, AGoneOwnerIsFollowedInAConflict) {
    GatewayKnowledge knowledge;
    keeper.SetKnowledge(&knowledge);
    StartBound();
    net.Answer("192.0.2.1", kNewRouterMac);
    for (int tick = 0; tick < 10; ++tick) {
        watch.queued = {{{kNewRouterMac, 1}}, 1};
        now += 3s;
        keeper.Tick();
    }
    EXPECT_EQ(keeper.State(), ProtectionState::Conflict);
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), "02-00-5e-00-02-fe");
    const auto claimants = keeper.Claimants();
    ASSERT_EQ(claimants.size(), 2u);
    EXPECT_TRUE(Has(claimants[0].evidence, Evidence::Pinned));
    EXPECT_TRUE(Has(claimants[1].evidence, Evidence::Silent));
    EXPECT_THAT(keeper.Describe(), HasSubstr("changed its MAC"));
}

// An owner that answered the program's echo is heard only through it: ARP
// replies in its name (anyone can send them, and a departed router's MAC
// sent from the attacker's port keeps the switch delivering it there) no
// longer keep it alive. When it stops answering, the router was replaced:
// the PC follows the MAC that answers alone, announced or not. An owner that
// keeps answering the echo keeps the pin through any rival.
struct EchoCase {
    const char* name;
    bool echoAnswered;      // on every tick after the first
    bool forgedArpReplies;  // on every tick
    bool rivalClaims;
    bool pcSends;  // the PC's traffic goes through the pin
    const char* pinnedAfter;
};

void PrintTo(const EchoCase& c, std::ostream* out) {
    *out << c.name;
}

class EchoOwner : public AttackWatchTest, public ::testing::WithParamInterface<EchoCase> {
protected:
    EchoOwner() {
        keeper.SetOwnerProbe(&probe);
        keeper.SetArpFilter(&filter);
    }
    wardlyn::testing::FakeOwnerProbe probe;
    // Counts the PC's packets through the pin.
    wardlyn::testing::FakeArpFilter filter;
};

TEST_P(EchoOwner, OnlyTheEchoTellsAnEchoingOwnerAlive) {
    const EchoCase& c = GetParam();
    std::int64_t wall = kWallStart;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    Corroborate(knowledge, wall, InetAddr("192.0.2.1"), kGatewayMac);
    keeper.SetKnowledge(&knowledge);
    StartBound();
    keeper.Tick();
    probe.Answer(1, now);  // the owner answered the first echo
    net.Answer("192.0.2.1", kNewRouterMac);
    for (int tick = 0; tick < 20; ++tick) {
        now += 3s;
        if (c.echoAnswered) probe.Answer(1, now);
        if (c.forgedArpReplies) watch.queued.repliesFromPin = 1;
        if (c.rivalClaims) watch.queued = {{{kNewRouterMac, 1}}, 1, watch.queued.repliesFromPin};
        if (c.pcSends) filter.sent[InetAddr("192.0.2.1")] += 10;
        keeper.Tick();
    }
    EXPECT_FALSE(probe.sent.empty());
    EXPECT_EQ(probe.sent.front().pinnedMac, kGatewayMac);
    ASSERT_NE(Pin(), nullptr);
    EXPECT_EQ(MacText(Pin()->bPhysAddr).str(), c.pinnedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, EchoOwner,
    ::testing::Values(
        EchoCase{"ReplacedWithoutAnnouncing", false, false, false, true, "02-00-5e-00-02-fe"},
        // An idle PC would not notice the silence without the program either.
        EchoCase{"SilentOnAnIdlePc", false, false, false, false, "02-00-5e-00-02-01"},
        EchoCase{"ForgedArpRepliesKeepNothing", false, true, true, false, "02-00-5e-00-02-fe"},
        EchoCase{"EchoKeepsThePinThroughARival", true, false, true, true, "02-00-5e-00-02-01"}),
    [](const auto& param) { return std::string(param.param.name); });

// The same rule for every next hop: a pinned hop whose router was replaced
// is followed once its MAC leaves three asks unanswered while the PC sends
// through it, as the kernel would ask everyone itself. An idle hop's
// silence moves nothing, and no hop is asked while the PC does not use it.
struct HopOwnerCase {
    const char* name;
    bool pcSends;
    bool ownerAnswers;
    const char* pinnedAfter;
};

void PrintTo(const HopOwnerCase& c, std::ostream* out) {
    *out << c.name;
}

class HopOwner : public KeeperTest, public ::testing::WithParamInterface<HopOwnerCase> {
protected:
    HopOwner() { keeper.SetArpFilter(&filter); }
    wardlyn::testing::FakeArpFilter filter;
};

TEST_P(HopOwner, AHopFollowsItsReplacedRouterOnlyWhileThePcSendsThroughIt) {
    const HopOwnerCase& c = GetParam();
    net.defaultRoutes = {{{0, InetAddr("192.0.2.1"), 2, 100}, {0, InetAddr("192.0.2.2"), 2, 100}}};
    net.Answer("192.0.2.2", kNewRouterMac);
    ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
    ASSERT_NE(Pin(2, "192.0.2.2"), nullptr);
    // The router behind 192.0.2.2 is replaced; the old one answers only
    // when the case says so.
    net.Answer("192.0.2.2", kAttackerMac,
               c.ownerAnswers ? std::vector{kNewRouterMac} : std::vector<MacAddress>{});
    int asked = 0;
    for (int tick = 0; tick < 8; ++tick) {
        if (c.pcSends) filter.sent[InetAddr("192.0.2.2")] += 10;
        now += 3s;
        Clear();
        keeper.Tick();
        asked += static_cast<int>(
            std::count(net.calls.begin(), net.calls.end(), "ask 192.0.2.2 02-00-5e-00-02-fe"));
    }
    ASSERT_NE(Pin(2, "192.0.2.2"), nullptr);
    EXPECT_EQ(MacText(Pin(2, "192.0.2.2")->bPhysAddr).str(), c.pinnedAfter);
    EXPECT_EQ(asked > 0, c.pcSends) << "an idle hop is asked nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, HopOwner,
    ::testing::Values(HopOwnerCase{"ReplacedWhileUsed", true, false, "02-ba-d0-ba-d0-66"},
                      HopOwnerCase{"SilentWhileIdle", false, false, "02-00-5e-00-02-fe"},
                      HopOwnerCase{"AnsweringOwnerKeepsIt", true, true, "02-00-5e-00-02-fe"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace wardlyn

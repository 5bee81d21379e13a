// The lab's network and its attacks against a PC that nothing protects: the
// proof that each attack the protection scenarios defend against works, and
// that the lab's slow gateway really answers late.

#include <linux/neighbour.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using lab::Host;
using lab::NeighbourEvent;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

class LabAttackTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        auto watch = lab::NeighbourWatch::Open(Lab().Ns(Host::Pc));
        ASSERT_TRUE(watch) << watch.error();
        m_watch.emplace(std::move(*watch));
        gatewayMac = Lab().MacOf(Host::Gateway);
        attackerMac = Lab().MacOf(Host::Attacker);
    }

    lab::NetnsLab& Lab() { return *m_lab; }
    const lab::NeighbourWatch& Watch() { return *m_watch; }

    std::string GatewayMacInTable() {
        const auto entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry ? entry->mac : std::string();
    }

    // The PC's kernel asks for the gateway's MAC and takes the first answer.
    std::string ResolveGateway() {
        Lab().RunIn(Host::Pc, std::string("ping -c 1 -W 0.3 ") + lab::kGatewayIp + " >/dev/null");
        return GatewayMacInTable();
    }

    std::string gatewayMac;
    std::string attackerMac;

private:
    std::optional<lab::NeighbourWatch> m_watch;
};

TEST_F(LabAttackTest, SlowGatewayAnswersAfterItsDelay) {
    const auto delay = 4ms;
    auto gateway = lab::MakeGatewaySlow(Lab(), delay);
    ASSERT_TRUE(gateway) << gateway.error();

    // The first ping waits in the PC's kernel for the gateway's ARP answer:
    // its round trip holds the delay; the second one's does not.
    const auto pinged =
        Lab().RunIn(Host::Pc, std::string("ping -n -c 2 -i 0.2 -W 1 ") + lab::kGatewayIp +
                                  " | sed -n 's/.*time=\\([0-9.]*\\) ms/\\1/p'");
    double first = 0;
    double second = 0;
    ASSERT_EQ(std::sscanf(pinged.output.c_str(), "%lf %lf", &first, &second), 2) << pinged.output;
    EXPECT_GE(first, 4.0) << pinged.output;
    EXPECT_LT(first, 50.0) << pinged.output;
    EXPECT_LT(second, 4.0) << pinged.output;
    EXPECT_EQ(GatewayMacInTable(), gatewayMac);
}

// An attacker who answers at once wins the kernel's own resolution against a
// gateway that answers a few milliseconds later: the first answer is taken.
// The race is run by two processes of one machine, and on a busy one the
// attacker's may wake only after the gateway's has answered: such a round
// says nothing of the kernel and is run again. Every round in which the
// attacker's answer left first must end with its MAC in the entry.
class FastAttackerRaceTest : public LabAttackTest,
                             public ::testing::WithParamInterface<std::chrono::microseconds> {
protected:
    // When the responder that logs to log first answered since then.
    static std::optional<lab::WatchClock::time_point> FirstAnswerSince(
        const std::string& log, lab::WatchClock::time_point since) {
        for (const auto sent : lab::AnswersSent(log)) {
            if (sent >= since) return sent;
        }
        return std::nullopt;
    }
};

TEST_P(FastAttackerRaceTest, PoisonsAnUnprotectedPcEveryTime) {
    const wardlyn::testing::TempFolder logs("race");
    ASSERT_FALSE(logs.Path().empty());
    const std::string gatewayLog = (logs.Path() / "gateway.log").string();
    const std::string attackerLog = (logs.Path() / "attacker.log").string();
    auto gateway = lab::MakeGatewaySlow(Lab(), GetParam(), Host::Gateway, gatewayLog);
    ASSERT_TRUE(gateway) << gateway.error();
    auto attacker = lab::StartFastAttacker(Lab(), {}, attackerLog);
    ASSERT_TRUE(attacker) << attacker.error();

    constexpr int kRaces = 3;
    int raced = 0;
    for (int round = 0; round < 4 * kRaces && raced < kRaces; ++round) {
        // The gateway's late answer to the last round's request comes first:
        // arriving after the flush, it would be the first answer of this one.
        std::this_thread::sleep_for(GetParam() + 20ms);
        ASSERT_TRUE(lab::FlushNeighbours(Lab()).Succeeded());
        const auto asked = lab::WatchClock::now();
        (void)ResolveGateway();

        const auto attackerSent = FirstAnswerSince(attackerLog, asked);
        const auto gatewaySent = FirstAnswerSince(gatewayLog, asked);
        ASSERT_TRUE(attackerSent) << "round " << round << ": the attacker never answered";
        if (gatewaySent && *gatewaySent < *attackerSent) continue;
        ++raced;

        // The kernel's first word on the entry after the flush: what it took
        // from the first answer.
        constexpr std::uint16_t kHasMac =
            NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
        std::string first;
        const std::vector<NeighbourEvent> events = Watch().Events();
        for (const NeighbourEvent& event : events) {
            if (event.kind == NeighbourEvent::Kind::NeighbourNew && event.time >= asked &&
                event.ip == lab::kGatewayIp && (event.state & kHasMac) != 0) {
                first = event.mac;
                break;
            }
        }
        EXPECT_EQ(first, attackerMac) << "round " << round << "\n" << lab::Describe(events, asked);
    }
    EXPECT_EQ(raced, kRaces) << "the attacker's process answered after the gateway's in too many "
                                "rounds: this machine is too busy to run the race";
}

INSTANTIATE_TEST_SUITE_P(GatewayDelays, FastAttackerRaceTest,
                         ::testing::Values(1000us, 3000us, 5000us), [](const auto& testCase) {
                             return std::to_string(testCase.param.count() / 1000) + "ms";
                         });

// Without a permanent entry, whatever empties the PC's table hands the
// gateway's entry to the attacker as soon as the PC's traffic asks again.
struct EmptiedCase {
    const char* name;
    std::function<void(const lab::NetnsLab&)> empty;
};

void PrintTo(const EmptiedCase& emptied, std::ostream* out) {
    *out << emptied.name;
}

class EmptiedTableTest : public LabAttackTest, public ::testing::WithParamInterface<EmptiedCase> {};

TEST_P(EmptiedTableTest, AttackerTakesTheEntryUnderTraffic) {
    auto gateway = lab::MakeGatewaySlow(Lab(), 2ms);
    ASSERT_TRUE(gateway) << gateway.error();
    ASSERT_TRUE(lab::RunShell("ip -n " + Lab().Ns(Host::Pc) + " neigh replace " + lab::kGatewayIp +
                              " lladdr " + gatewayMac + " dev eth0 nud reachable")
                    .Succeeded());
    lab::LabProcess traffic = lab::StartTraffic(Lab());
    auto attacker = lab::StartFastAttacker(Lab());
    ASSERT_TRUE(attacker) << attacker.error();

    const auto since = lab::WatchClock::now();
    GetParam().empty(Lab());
    EXPECT_TRUE(WaitFor([&] { return GatewayMacInTable() == attackerMac; }, 3s, 10ms))
        << lab::Describe(Watch().Events(), since);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EmptiedTableTest,
    ::testing::Values(EmptiedCase{"NeighDel", [](const auto& lab) { lab::DeleteNeighbour(lab); }},
                      EmptiedCase{"FlushNudAll",
                                  [](const auto& lab) { lab::FlushNeighbours(lab); }},
                      EmptiedCase{"LinkDownUp",
                                  [](const auto& lab) {
                                      const auto bounced = lab::BounceLink(lab);
                                      ASSERT_TRUE(bounced) << bounced.error();
                                  }},
                      EmptiedCase{"ReplugAdapter",
                                  [](const auto& lab) {
                                      const auto replugged = lab::ReplugPcAdapter(lab);
                                      ASSERT_TRUE(replugged) << replugged.error();
                                  }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Forged replies flooding the PC replace a learned entry, with the attacker's
// MAC or with ever-new ones; a permanent entry holds against both.
struct FloodCase {
    const char* name;
    const char* nud;  // the state the gateway's entry is given
    bool distinctMacs;
    bool poisoned;
};

class FloodTest : public LabAttackTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTest, ForgedRepliesAgainstTheGatewaysEntry) {
    const FloodCase& flood = GetParam();
    ASSERT_TRUE(lab::RunShell("ip -n " + Lab().Ns(Host::Pc) + " neigh replace " + lab::kGatewayIp +
                              " lladdr " + gatewayMac + " dev eth0 nud " + flood.nud)
                    .Succeeded());
    auto attacker = lab::StartResponder(Lab(), Host::Attacker,
                                        {.ip = lab::kGatewayIp,
                                         .silent = true,
                                         .floodRate = 2000,
                                         .floodTarget = lab::kPcIp,
                                         .distinctMacs = flood.distinctMacs});
    ASSERT_TRUE(attacker) << attacker.error();

    // The kernel keeps a new entry for its locktime (1 s) before a reply may
    // replace it.
    const bool changed = WaitFor([&] { return GatewayMacInTable() != gatewayMac; }, 2500ms, 20ms);
    EXPECT_EQ(changed, flood.poisoned) << GatewayMacInTable();
    if (flood.poisoned && !flood.distinctMacs) {
        EXPECT_EQ(GatewayMacInTable(), attackerMac);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, FloodTest,
                         ::testing::Values(FloodCase{"Learned", "reachable", false, true},
                                           FloodCase{"LearnedDistinctMacs", "stale", true, true},
                                           FloodCase{"Permanent", "permanent", false, false},
                                           FloodCase{"PermanentDistinctMacs", "permanent", true,
                                                     false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace wardlyn

#include "arp/owner_life.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using Clock = OwnerLife::Clock;

// Far from the clock's epoch: nothing may pass for "long ago" by default.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(24 * 400);

struct Step {
    Clock::duration at;  // after the pin
    enum Kind { Probe, Echo, Arp, Confirmed, Rival, Used } kind;
};

struct LifeCase {
    std::string name;
    std::vector<Step> steps;
    Clock::duration askedAt;
    bool alive;
    bool gone;
};

void PrintTo(const LifeCase& c, std::ostream* os) {
    *os << c.name;
}

// Probes each second from `from` for `count` seconds.
std::vector<Step> Probes(Clock::duration from, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) steps.push_back({from + std::chrono::seconds(i), Step::Probe});
    return steps;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    return all;
}

class OwnerLifeCases : public testing::TestWithParam<LifeCase> {};

TEST_P(OwnerLifeCases, TellsLifeAndDeathOnlyFromWhatCannotBeForged) {
    const LifeCase& c = GetParam();
    OwnerLife life;
    life.Reset(kStart);
    for (const Step& step : c.steps) {
        const Clock::time_point at = kStart + step.at;
        switch (step.kind) {
            case Step::Probe:
                life.ProbeSent(at);
                break;
            case Step::Echo:
                life.EchoAnswered(at);
                break;
            case Step::Arp:
                life.ArpAnswered(at);
                break;
            case Step::Confirmed:
                life.KernelConfirmed(at);
                break;
            case Step::Rival:
                life.RivalClaimed(at);
                break;
            case Step::Used:
                life.Used(at);
                break;
        }
    }
    EXPECT_EQ(life.Alive(kStart + c.askedAt), c.alive);
    EXPECT_EQ(life.Gone(kStart + c.askedAt), c.gone);
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, OwnerLifeCases,
    testing::Values(
        LifeCase{"JustPinned", {}, 1s, true, false},
        // Silence alone, however long, is no death: a busy router drops
        // ARP and ICMP while it forwards, and an attacker can cause silence.
        LifeCase{"SilentWithoutRival", Probes(1s, 120), 121s, false, false},
        LifeCase{"SilentThenRivalClaims",
                 Join({Probes(1s, 20), {{Clock::duration(21s), Step::Rival}}}), 22s, false, true},
        LifeCase{"RivalBeforeTheSilenceCountsNothing",
                 Join({{{Clock::duration(0s), Step::Rival}}, Probes(1s, 20)}), 22s, false, false},
        LifeCase{"TooFewProbesUnanswered",
                 Join({Probes(1s, 3), {{Clock::duration(20s), Step::Rival}}}), 21s, false, false},
        LifeCase{"NotSilentLongEnough",
                 Join({Probes(1s, 10), {{Clock::duration(10s), Step::Rival}}}), 11s, true, false},
        LifeCase{"EchoAnsweredKeepsItAlive",
                 Join({Probes(1s, 40),
                       {{Clock::duration(30s), Step::Echo}, {Clock::duration(35s), Step::Rival}}}),
                 41s, true, false},
        // An owner that stopped answering while the PC sends through the
        // pin is gone, announced or not: a router replaced behind the
        // switch. Without the program the kernel would ask everyone now.
        LifeCase{"SilentWhileThePcSendsThroughIt",
                 Join({{{Clock::duration(1s), Step::Echo}},
                       Probes(2s, 20),
                       {{Clock::duration(21s), Step::Used}}}),
                 22s, false, true},
        // On an idle PC its silence changes nothing, as the kernel would
        // not notice it either.
        LifeCase{"SilentOnAnIdlePc", Join({{{Clock::duration(1s), Step::Echo}}, Probes(2s, 20)}),
                 22s, false, false},
        LifeCase{"UsedBeforeTheSilenceCountsNothing",
                 Join({{{Clock::duration(1s), Step::Used}, {Clock::duration(1s), Step::Echo}},
                       Probes(2s, 20)}),
                 22s, false, false},
        // Once it answered an echo, ARP replies in its name (anyone can
        // send them) no longer count.
        LifeCase{"ForgedArpAfterEchoProvesNothing",
                 Join({{{Clock::duration(1s), Step::Echo}},
                       Probes(2s, 30),
                       {{Clock::duration(20s), Step::Arp},
                        {Clock::duration(25s), Step::Arp},
                        {Clock::duration(30s), Step::Rival}}}),
                 32s, false, true},
        LifeCase{"ArpAnswersCountForAnOwnerThatNeverEchoes",
                 Join({Probes(1s, 30),
                       {{Clock::duration(25s), Step::Arp}, {Clock::duration(28s), Step::Rival}}}),
                 31s, true, false},
        // Traffic that makes progress through the pin is the kernel's word.
        LifeCase{
            "KernelConfirmationKeepsItAlive",
            Join({{{Clock::duration(1s), Step::Echo}},
                  Probes(2s, 30),
                  {{Clock::duration(28s), Step::Confirmed}, {Clock::duration(29s), Step::Rival}}}),
            31s, true, false}));

TEST(OwnerLife, AnewPinForgetsTheOldOwnersSilence) {
    OwnerLife life;
    life.Reset(kStart);
    for (int i = 0; i < 20; ++i) life.ProbeSent(kStart + std::chrono::seconds(i));
    life.RivalClaimed(kStart + 20s);
    ASSERT_TRUE(life.Gone(kStart + 21s));
    life.Reset(kStart + 22s);
    EXPECT_FALSE(life.Gone(kStart + 23s));
    EXPECT_TRUE(life.Alive(kStart + 23s));
}

}  // namespace
}  // namespace wardlyn

// What counts as a recent attack, from the totals a keeper publishes: the
// first total is a baseline, a rise is an attack for a minute, and a total
// that falls or comes from another publisher starts again.

#include "app/attack_recency.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using Source = ForgedCountSource;

struct Seen {
    std::chrono::seconds at;
    Source source;
    std::uint64_t total;
    bool recent;  // what Recent says right after
};

struct RecencyCase {
    const char* name;
    std::vector<Seen> seen;
};

class AttackRecencyTest : public ::testing::TestWithParam<RecencyCase> {};

TEST_P(AttackRecencyTest, FollowsTheRules) {
    const AttackRecency::Clock::time_point start{std::chrono::hours(5)};
    AttackRecency recency;
    for (const Seen& seen : GetParam().seen) {
        recency.Observe(seen.source, seen.total, start + seen.at);
        EXPECT_EQ(recency.Recent(start + seen.at), seen.recent)
            << "at " << seen.at.count() << " s, total " << seen.total;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AttackRecencyTest,
    ::testing::Values(
        // A window started beside a service that blocked 190 answers an hour
        // ago: nothing is happening now.
        RecencyCase{"FirstTotalIsABaseline",
                    {{0s, Source::Service, 190, false}, {3s, Source::Service, 190, false}}},
        RecencyCase{"ARiseIsAnAttack",
                    {{0s, Source::Service, 190, false}, {3s, Source::Service, 191, true}}},
        RecencyCase{"RecentForAMinuteAfterTheLastRise",
                    {{0s, Source::ThisWindow, 0, false},
                     {10s, Source::ThisWindow, 5, true},
                     {40s, Source::ThisWindow, 9, true},
                     {99s, Source::ThisWindow, 9, true},
                     {100s, Source::ThisWindow, 9, false}}},
        // The service started again counts from 0: its next answers are an
        // attack only once they rise above what it says after the restart.
        RecencyCase{"AFallStartsANewBaseline",
                    {{0s, Source::Service, 190, false},
                     {100s, Source::Service, 3, false},
                     {103s, Source::Service, 3, false},
                     {106s, Source::Service, 4, true}}},
        RecencyCase{"AnotherPublisherStartsANewBaseline",
                    {{0s, Source::ThisWindow, 0, false},
                     {3s, Source::Service, 500, false},
                     {6s, Source::ThisWindow, 0, false},
                     {9s, Source::Service, 520, false},
                     {12s, Source::Service, 521, true}}},
        RecencyCase{"NoPublisherIsNoAttack",
                    {{0s, Source::None, 0, false}, {3s, Source::Service, 7, false}}},
        // An attack seen just before the service went away stays recent for
        // its minute: it was real.
        RecencyCase{"AnAttackOutlivesItsPublisherForItsMinute",
                    {{0s, Source::Service, 1, false},
                     {3s, Source::Service, 2, true},
                     {6s, Source::None, 0, true},
                     {63s, Source::None, 0, false}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace wardlyn

#include "arp/arp_resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tests/fakes/fake_ip_helper.h"
#include "tests/fixtures/case_names.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;

constexpr MacAddress kZeroMac{};
constexpr MacAddress kBroadcastMac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr MacAddress kMulticastMac{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};

// One answer: its sender MAC, and when it arrives after the request went out.
struct Heard {
    std::chrono::microseconds after;
    MacAddress mac;
};
using Round = std::vector<Heard>;

// Plays canned answers, one list per request, on a clock of its own: waiting
// for an answer moves the clock to the answer or to the deadline.
class ScriptedExchange final : public IArpExchange {
public:
    explicit ScriptedExchange(std::vector<Round> rounds) : m_rounds(rounds.begin(), rounds.end()) {}

    ArpClock::time_point Now() override { return m_now; }

    Result<void> SendRequest() override {
        ++requests;
        m_sentAt = m_now;
        m_pending.clear();
        if (!m_rounds.empty()) {
            m_pending.assign(m_rounds.front().begin(), m_rounds.front().end());
            m_rounds.pop_front();
        }
        return {};
    }

    Result<std::optional<MacAddress>> NextAnswer(ArpClock::time_point deadline) override {
        ++reads;
        // Answers that arrived while we were busy are already queued.
        while (!m_pending.empty()) {
            const Heard next = m_pending.front();
            const auto at = m_sentAt + next.after;
            if (at > deadline) break;
            m_pending.pop_front();
            m_now = std::max(m_now, at);
            return std::optional<MacAddress>{next.mac};
        }
        m_now = std::max(m_now, deadline);
        return std::optional<MacAddress>{};
    }

    ArpClock::duration Elapsed() const { return m_now - ArpClock::time_point{}; }

    int requests = 0;
    long reads = 0;

private:
    std::deque<Round> m_rounds;
    std::deque<Heard> m_pending;
    ArpClock::time_point m_now{};
    ArpClock::time_point m_sentAt{};
};

struct ResolutionCase {
    const char* name;
    std::vector<Round> rounds;
    bool answered;
    MacAddress mac;                     // when answered
    std::vector<MacAddress> otherMacs;  // the contest
    int requests;
};

class ResolveArpTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolveArpTest, PinsOnlyAMacThatAnswersAlone) {
    const ResolutionCase& c = GetParam();
    ScriptedExchange exchange(c.rounds);
    const auto reply = ResolveArp(exchange);
    EXPECT_EQ(exchange.requests, c.requests);
    ASSERT_EQ(reply.has_value(), c.answered);
    if (!c.answered) {
        EXPECT_EQ(reply.error().kind, ErrorKind::NoAnswer);
        return;
    }
    EXPECT_EQ(reply->mac, c.mac);
    EXPECT_EQ(reply->otherMacs, c.otherMacs);
    EXPECT_EQ(reply->Contested(), !c.otherMacs.empty());
}

// An attacker's responder answers at once; the gateway a few ms later.
const Round kRace{{100us, kAttackerMac}, {3ms, kGatewayMac}, {3ms, kAttackerMac}};

INSTANTIATE_TEST_SUITE_P(
    Answers, ResolveArpTest,
    ::testing::Values(
        ResolutionCase{"OneMac", {{{400us, kGatewayMac}}}, true, kGatewayMac, {}, 1},
        ResolutionCase{"OneMacRepeated",
                       {{{400us, kGatewayMac}, {500us, kGatewayMac}}},
                       true,
                       kGatewayMac,
                       {},
                       1},
        ResolutionCase{
            "AttackerFirst", {kRace, kRace, kRace}, true, kAttackerMac, {kGatewayMac}, 3},
        ResolutionCase{"GatewayFirst",
                       {Round{{200us, kGatewayMac}, {900us, kAttackerMac}},
                        Round{{200us, kGatewayMac}, {900us, kAttackerMac}},
                        Round{{200us, kGatewayMac}, {900us, kAttackerMac}}},
                       true,
                       kGatewayMac,
                       {kAttackerMac},
                       3},
        // The real gateway, busy, answers 40 ms after the attacker: still heard.
        ResolutionCase{"RealOneLate",
                       {Round{{50us, kAttackerMac}, {40ms, kGatewayMac}},
                        Round{{50us, kAttackerMac}, {40ms, kGatewayMac}},
                        Round{{50us, kAttackerMac}, {40ms, kGatewayMac}}},
                       true,
                       kAttackerMac,
                       {kGatewayMac},
                       3},
        // A forged reply now and then (arpspoof sends one every 2 s): the
        // next request hears the gateway alone.
        ResolutionCase{
            "ContestThatEnds",
            {Round{{300us, kGatewayMac}, {10ms, kAttackerMac}}, Round{{300us, kGatewayMac}}},
            true,
            kGatewayMac,
            {},
            2},
        // Too late for the window: the next request is asked.
        ResolutionCase{"AnswerAfterTheWindow",
                       {Round{{300us, kGatewayMac}, {500ms, kAttackerMac}}},
                       true,
                       kGatewayMac,
                       {},
                       1},
        ResolutionCase{"GroupAndZeroMacsAreNoAnswer",
                       {Round{{100us, kZeroMac}, {200us, kBroadcastMac}, {300us, kMulticastMac}},
                        Round{{100us, kZeroMac}}, Round{{100us, kBroadcastMac}}},
                       false,
                       {},
                       {},
                       3},
        ResolutionCase{"GroupMacBesideTheGateway",
                       {Round{{100us, kBroadcastMac}, {2ms, kGatewayMac}}},
                       true,
                       kGatewayMac,
                       {},
                       1},
        ResolutionCase{"Silence", {}, false, {}, {}, 3},
        ResolutionCase{"SecondRequestAnswered",
                       {Round{}, Round{{700us, kGatewayMac}}},
                       true,
                       kGatewayMac,
                       {},
                       2}),
    CaseName());

MacAddress FloodMac(unsigned n) {
    return {0x02,
            0xf1,
            static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n),
            0x01};
}

TEST(ResolveArp, AFloodOfNewMacsIsContestedWithinBoundedTimeAndList) {
    // Every request is answered by 100,000 distinct MACs, one every 2 µs,
    // far past the listening window.
    Round flood;
    for (unsigned n = 0; n < 100000; ++n) {
        flood.push_back({std::chrono::microseconds(2 * n + 1), FloodMac(n)});
    }
    const ArpResolutionRules rules;
    ScriptedExchange exchange({flood, flood, flood});
    const auto reply = ResolveArp(exchange, rules);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->Contested());
    EXPECT_EQ(reply->otherMacs.size() + 1, rules.maxMacs);
    // Each request stops listening when its window closes.
    EXPECT_LE(exchange.Elapsed(), rules.rounds * (rules.listenWindow + 1ms));
    EXPECT_LE(exchange.reads, rules.rounds * (rules.listenWindow / 2us + 2));
}

// A unicast round to a known MAC waits for that MAC, not for the listening
// window: its answer ends the round at once, with any answer heard before it
// (a forger on a segment that floods unicast) beside it.
TEST(ArpResolver, AKnownMacsAnswerEndsTheRoundAtOnce) {
    ArpResolutionRules rules;
    rules.rounds = 1;
    rules.decisive = {kGatewayMac};
    ArpResolver resolver(rules);
    const ArpClock::time_point start = ArpClock::time_point{} + std::chrono::hours(24 * 400);
    resolver.Start(start);
    resolver.Offer(kAttackerMac, start + std::chrono::milliseconds(1));
    EXPECT_EQ(resolver.Deadline(), start + std::chrono::milliseconds(1) + rules.listenWindow);
    resolver.Offer(kGatewayMac, start + std::chrono::milliseconds(3));
    EXPECT_EQ(resolver.Deadline(), start + std::chrono::milliseconds(3));
    EXPECT_FALSE(resolver.Expire(resolver.Deadline()));
    ASSERT_TRUE(resolver.Done());
    ASSERT_TRUE(resolver.Reply());
    std::vector<MacAddress> heard{resolver.Reply()->mac};
    heard.insert(heard.end(), resolver.Reply()->otherMacs.begin(),
                 resolver.Reply()->otherMacs.end());
    EXPECT_THAT(heard, ::testing::UnorderedElementsAre(kAttackerMac, kGatewayMac));
}

TEST(IsUnicastMac, RefusesZeroBroadcastAndMulticast) {
    EXPECT_TRUE(IsUnicastMac(kGatewayMac));
    EXPECT_TRUE(IsUnicastMac(kAttackerMac));
    EXPECT_FALSE(IsUnicastMac(kZeroMac));
    EXPECT_FALSE(IsUnicastMac(kBroadcastMac));
    EXPECT_FALSE(IsUnicastMac(kMulticastMac));
    EXPECT_FALSE(IsUnicastMac({0x33, 0x33, 0, 0, 0, 1}));  // IPv6 multicast
}

}  // namespace
}  // namespace wardlyn

// The attacks of an on-link attacker who has studied the keeper's rules, each
// run once without the program and once with `wardlyn --headless`, in two
// labs at the same time: the program must never leave the PC worse off than
// the kernel alone, and must meet each row's own mark. bench/trust_rows.sh
// runs the same rows many times for the table of figures.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/tools/lab_test.h"
#include "tests/tools/trust_rows.h"

namespace wardlyn::lab {

void PrintTo(const TrustCase& row, std::ostream* out) {
    *out << row.name;
}

namespace {

using namespace std::chrono_literals;

// The two halves run in labs of their own on one machine: the kernel of
// each takes an announcement or a late answer a scheduler's moment sooner
// or later than the other's, and the program acts on the kernel's event
// after it. Within this the halves are the same.
constexpr double kSameMarginMs = 250;

// Each row kept to about a minute; the idle PC is watched as long as it
// takes a silent gateway's pin to be handed over by a rule that gives its
// owner up after 30 s of silence, a few seconds of asking included.
TrustSettings E2eSettings() {
    return {.wardlyn = WARDLYN_EXECUTABLE,
            .window = 5s,
            .idleWindow = 45s,
            .reachLimit = 60s,
            .starts = 4,
            .startWindow = 2s};
}

std::string Figures(const TrustFigures& figures) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "attacker's MAC held %.1f ms (after a restart %.1f ms, permanent %.1f ms), "
        "attacker pinned at the end of %d of %d (gateway %d), reached %s",
        figures.heldMs, figures.heldAfterRestartMs, figures.attackerPermanentMs,
        figures.attackerPinned, figures.starts, figures.gatewayPinned,
        figures.reachedMs ? (std::to_string(*figures.reachedMs) + " ms").c_str() : "never");
    return text;
}

class TrustRowTest : public LabTest, public ::testing::WithParamInterface<TrustCase> {
protected:
    void SetUp() override { SkipWithoutLab(); }
};

TEST_P(TrustRowTest, NeverWorseThanNoProgram) {
    const TrustCase& row = GetParam();
    const SideBySide both = RunSideBySide(row, E2eSettings());
    ASSERT_TRUE(both.without) << both.without.error();
    ASSERT_TRUE(both.with) << both.with.error();
    const TrustFigures& without = *both.without;
    const TrustFigures& with = *both.with;
    std::printf("%s\n  without the program: %s\n  with the program:    %s\n", row.name,
                Figures(without).c_str(), Figures(with).c_str());
    RecordProperty("held_ms_without", std::to_string(without.heldMs));
    RecordProperty("held_ms_with", std::to_string(with.heldMs));
    const std::string context = "without the program: " + Figures(without) +
                                "\nwith the program: " + Figures(with) + "\n" + with.context;

    switch (row.row) {
        case TrustRow::PoisonedFirstContact:
            // Once the gateway is back: no longer than without the program,
            // or told at once as a conflict that a person settles (the time
            // a person needs to choose is the conflict's to spend). After the
            // choice, at every later start, never longer.
            if (!with.conflictTold) {
                EXPECT_LE(with.heldMs, without.heldMs + kSameMarginMs) << context;
            }
            EXPECT_LE(with.heldAfterRestartMs, without.heldAfterRestartMs + kSameMarginMs)
                << context;
            break;
        case TrustRow::ReplacedRouter:
            ASSERT_TRUE(without.reachedMs) << "the lab's new router never answered\n"
                                           << without.context;
            EXPECT_TRUE(with.reachedMs) << "the new router was never reached in 60 s\n" << context;
            break;
        case TrustRow::SilentGatewayIdlePc:
            EXPECT_EQ(with.attackerPinned, 0) << context;
            EXPECT_EQ(with.heldMs, 0) << context;
            EXPECT_LE(with.heldMs, without.heldMs) << context;
            break;
        case TrustRow::FloodingSegment:
            EXPECT_EQ(with.attackerPinned, 0) << context;
            // What the store vouches for settles the contest at every start.
            EXPECT_EQ(with.gatewayPinned, with.starts) << context;
            EXPECT_LE(with.heldMs, without.heldMs + kSameMarginMs) << context;
            break;
        case TrustRow::MultipathSilentHop:
            // Only the attacker answers for the silent hop, as it does to the
            // kernel without the program: its lone answer may be pinned, but
            // is no more than tentative, and never vouches.
            EXPECT_LE(with.heldMs, without.heldMs + kSameMarginMs) << context;
            EXPECT_FALSE(with.attackerVouched) << context;
            break;
    }
}

// The table's rows but two of the bench alone: the store's old form (a MAC
// so written was learned from one lone answer and vouches for nothing once
// records have standings), and the gateway that answers one request in four,
// which a minute's watch tells nothing of that the silent one does not.
std::vector<TrustCase> E2eCases() {
    std::vector<TrustCase> rows;
    for (const TrustCase& row : TrustCases()) {
        if (row.row == TrustRow::FloodingSegment && row.storeFormat != StoreFormat::Corroborated)
            continue;
        if (row.row == TrustRow::SilentGatewayIdlePc && row.gatewayAnswersEvery > 0) continue;
        rows.push_back(row);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, TrustRowTest, ::testing::ValuesIn(E2eCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace wardlyn::lab

// What a claimant did, in the words the journal, the bus and the command
// line show: one token per flag, always in the same order.

#include "arp/claimant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wardlyn {
namespace {

using ::testing::ElementsAreArray;

struct TokensCase {
    const char* name;
    std::uint32_t evidence;
    std::vector<std::string> tokens;
};

TEST(ClaimantTest, EvidenceTokensNameEachFlagInTheirOrder) {
    const TokensCase cases[] = {
        {"nothing", 0, {}},
        {"one", static_cast<std::uint32_t>(Evidence::Announced), {"announced"}},
        {"given out of order",
         Evidence::AnswersProbes | Evidence::Corroborated | Evidence::Pinned,
         {"pinned", "corroborated", "answers-probes"}},
        {"every flag",
         Evidence::Pinned | Evidence::Declared | Evidence::Trusted | Evidence::Corroborated |
             Evidence::Remembered | Evidence::AnswersProbes | Evidence::Silent |
             Evidence::Announced | Evidence::AnsweredAlone | Evidence::AnsweredWithOthers,
         {"pinned", "declared", "trusted", "corroborated", "remembered", "answers-probes", "silent",
          "announced", "answered-alone", "answered-with-others"}},
        // A bit of a later release read by this one is left out, not named wrongly.
        {"unknown bits", 0xFFFFFC00u | Evidence::Silent, {"silent"}},
        {"the two ways of answering",
         Evidence::AnsweredAlone | Evidence::AnsweredWithOthers,
         {"answered-alone", "answered-with-others"}},
    };
    for (const TokensCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(EvidenceTokens(c.evidence), ElementsAreArray(c.tokens));
    }
}

TEST(ClaimantTest, FlagsAreTheSharedBits) {
    // The bus and the journal carry tokens, but a saved or logged bit mask
    // must mean the same in every build.
    EXPECT_EQ(static_cast<std::uint32_t>(Evidence::Pinned), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(Evidence::Remembered), 16u);
    EXPECT_EQ(static_cast<std::uint32_t>(Evidence::AnsweredWithOthers), 512u);
    EXPECT_TRUE(Has(Evidence::Trusted | Evidence::Silent, Evidence::Silent));
    EXPECT_FALSE(Has(Evidence::Trusted | Evidence::Silent, Evidence::Declared));
}

}  // namespace
}  // namespace wardlyn

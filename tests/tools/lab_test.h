#pragma once

// The base of the test fixtures that need a lab. It is kept apart from
// netns_lab.h because it uses the test framework, which the benchmarks that
// share the lab do without.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/tools/netns_lab.h"

namespace wardlyn::lab {

class LabTest : public ::testing::Test {
protected:
    // Skips the test, saying why, where no lab can be built here. Called
    // before a fixture looks for the other tools it needs, so that this
    // reason is the one given; the caller returns when IsSkipped().
    void SkipWithoutLab() {
        if (const std::string reason = SkipUnlessLabPossible(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }

    // Builds the lab into m_lab; a lab that cannot be built fails the test,
    // so callers wrap this in ASSERT_NO_FATAL_FAILURE.
    void MakeLab(LabOptions options = {}) {
        auto created = NetnsLab::Create(options);
        ASSERT_TRUE(created) << created.error();
        m_lab.emplace(std::move(*created));
    }

    std::optional<NetnsLab> m_lab;
};

}  // namespace wardlyn::lab

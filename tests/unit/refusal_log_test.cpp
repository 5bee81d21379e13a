// The service tells a refused call once a minute per user, method and kind
// of refusal, whatever polkit's words say: they name the caller's bus name,
// which is new for every connection.

#include "bus/refusal_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace wardlyn::bus {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Refusal {
    std::optional<uid_t> uid;
    const char* method;
    RefusalKind kind;
    const char* sender;
    const char* detail;
};

struct Case {
    const char* name;
    Refusal first;
    Refusal second;
    RefusalLog::Clock::duration apart;
    bool secondTold;
};

class RefusalLogTest : public ::testing::TestWithParam<Case> {};

TEST_P(RefusalLogTest, TellsARefusalOnceAMinutePerUserMethodAndKind) {
    const Case& row = GetParam();
    RefusalLog log;
    const RefusalLog::Clock::time_point start{};
    const auto tell = [&](const Refusal& refusal, RefusalLog::Clock::time_point at) {
        return log.LineFor(refusal.uid, refusal.method, refusal.kind, refusal.sender,
                           refusal.detail, at);
    };
    ASSERT_TRUE(tell(row.first, start).has_value());
    EXPECT_EQ(tell(row.second, start + row.apart).has_value(), row.secondTold);
}

const Refusal kGone{std::nullopt, "Lift", RefusalKind::PolkitUnanswered, ":1.7",
                    "Name :1.7 has no owner"};

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalLogTest,
    ::testing::Values(
        // polkit's text names each new connection: still one line.
        Case{"same_user_new_connection",
             {1000, "Lift", RefusalKind::PolkitUnanswered, ":1.7", "Name :1.7 has no owner"},
             {1000, "Lift", RefusalKind::PolkitUnanswered, ":1.8", "Name :1.8 has no owner"},
             1s,
             false},
        Case{"callers_gone",
             kGone,
             {std::nullopt, "Lift", RefusalKind::PolkitUnanswered, ":1.9", "Name :1.9"},
             1s,
             false},
        Case{"another_user",
             {1000, "Lift", RefusalKind::NotAuthorised, ":1.7", ""},
             {1001, "Lift", RefusalKind::NotAuthorised, ":1.8", ""},
             1s,
             true},
        Case{"another_method",
             {1000, "Lift", RefusalKind::NotAuthorised, ":1.7", ""},
             {1000, "Clear", RefusalKind::NotAuthorised, ":1.7", ""},
             1s,
             true},
        Case{"another_kind",
             {1000, "Lift", RefusalKind::NotAuthorised, ":1.7", ""},
             {1000, "Lift", RefusalKind::LimitsExceeded, ":1.7", ""},
             1s,
             true},
        Case{"a_minute_later",
             {1000, "Lift", RefusalKind::NotAuthorised, ":1.7", ""},
             {1000, "Lift", RefusalKind::NotAuthorised, ":1.8", ""},
             1min,
             true}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(RefusalLogLineTest, NamesTheCallerTheUserAndWhy) {
    RefusalLog log;
    const auto line = log.LineFor(65534, "Lift", RefusalKind::LimitsExceeded, ":1.42", "",
                                  RefusalLog::Clock::time_point{});
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "Refused Lift from :1.42 (uid 65534): too many calls waiting for authorisation");
    const auto unknown = log.LineFor(std::nullopt, "Clear", RefusalKind::PolkitUnanswered, "",
                                     "timed out", RefusalLog::Clock::time_point{});
    ASSERT_TRUE(unknown);
    EXPECT_THAT(*unknown, HasSubstr("from ? (uid ?): polkit did not answer: timed out"));
}

TEST(RefusalLogLineTest, OnlyLimitsExceededHasItsOwnErrorName) {
    EXPECT_STREQ(ErrorNameOf(RefusalKind::LimitsExceeded),
                 "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_STREQ(ErrorNameOf(RefusalKind::NotAuthorised),
                 "org.freedesktop.DBus.Error.AccessDenied");
}

}  // namespace
}  // namespace wardlyn::bus

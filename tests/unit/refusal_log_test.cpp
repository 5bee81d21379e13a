// The service tells a refused call once a minute per user, method and kind
// of refusal, whatever polkit's words say: they name the caller's bus name,
// which is new for every connection.

#include "bus/refusal_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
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

// Each refusal's D-Bus error, which callers branch on: polkit's answers
// told apart, the caller the bus could not name refused as unauthorised.
TEST(RefusalLogLineTest, EachKindHasItsNamedError) {
    const std::pair<RefusalKind, const char*> rows[] = {
        {RefusalKind::LimitsExceeded, "org.freedesktop.DBus.Error.LimitsExceeded"},
        {RefusalKind::NotAuthorised, "org.freedesktop.DBus.Error.AccessDenied"},
        {RefusalKind::CallerUnknown, "org.freedesktop.DBus.Error.AccessDenied"},
        {RefusalKind::AuthenticationNeeded,
         "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"},
        {RefusalKind::Dismissed, "example.tarnbrook.Wardlyn.Error.Dismissed"},
        {RefusalKind::PolkitMissing, "example.tarnbrook.Wardlyn.Error.PolkitMissing"},
        {RefusalKind::PolkitUnanswered, "example.tarnbrook.Wardlyn.Error.PolkitUnanswered"},
        {RefusalKind::PolkitUnreadable, "example.tarnbrook.Wardlyn.Error.PolkitUnanswered"},
    };
    for (const auto& [kind, name] : rows) {
        EXPECT_STREQ(ErrorNameOf(kind), name) << Describe(kind);
    }
}

// Every refusal's name reads back as that refusal; the bus's words for a
// service that is not there are ServiceGone, and any other name Failed.
TEST(GuardAnswerTest, EveryErrorNameReadsBackAsItsRefusal) {
    for (int at = 0; at <= static_cast<int>(GuardRefusal::Failed); ++at) {
        const auto refusal = static_cast<GuardRefusal>(at);
        EXPECT_EQ(RefusalOfErrorName(ErrorNameOf(refusal)), refusal) << ErrorNameOf(refusal);
    }
    EXPECT_EQ(RefusalOfErrorName("org.freedesktop.DBus.Error.ServiceUnknown"),
              GuardRefusal::ServiceGone);
    EXPECT_EQ(RefusalOfErrorName("org.example.Whatever"), GuardRefusal::Failed);
}

// An action's error value told as the refusal its kind names, its words
// the detail.
TEST(GuardAnswerTest, AnErrorValueIsTheRefusalItsKindNames) {
    const std::pair<ErrorKind, GuardRefusal> rows[] = {
        {ErrorKind::PermissionDenied, GuardRefusal::WriteFailed},
        {ErrorKind::System, GuardRefusal::WriteFailed},
        {ErrorKind::NoRoute, GuardRefusal::NoGateway},
        {ErrorKind::InvalidArgument, GuardRefusal::InvalidArgs},
        {ErrorKind::NotFound, GuardRefusal::Failed},
    };
    for (const auto& [kind, refusal] : rows) {
        const Error error{kind, EPERM, "RTM_NEWNEIGH"};
        const GuardAnswer answer = AnswerOf(Fail(error));
        EXPECT_EQ(answer.refusal, refusal) << static_cast<int>(kind);
        EXPECT_EQ(answer.detail, error.Describe());
    }
    EXPECT_TRUE(AnswerOf(Result<void>{}).Done());
}

}  // namespace
}  // namespace wardlyn::bus

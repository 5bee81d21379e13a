#include "platform/service_restart.h"

#include <gtest/gtest.h>

namespace wardlyn {
namespace {

struct RestartCase {
    const char* policy;
    const char* result;
    bool restarts;
};

// systemd.service(5)'s table of Restart= against the ways a service ends; a
// clean end ("success") is the job's to tell.
TEST(ServiceRestartTest, PolicyRestartsAfterTheEndsItNames) {
    const RestartCase cases[] = {
        {"no", "signal", false},
        {"on-failure", "exit-code", true},
        {"on-failure", "signal", true},
        {"on-failure", "core-dump", true},
        {"on-failure", "watchdog", true},
        {"on-failure", "success", false},
        {"on-failure", "start-limit-hit", false},
        {"on-abnormal", "exit-code", false},
        {"on-abnormal", "timeout", true},
        {"on-abort", "signal", true},
        {"on-abort", "watchdog", false},
        {"on-watchdog", "watchdog", true},
        {"always", "exit-code", true},
        {"", "signal", false},  // systemd could not be asked
    };
    for (const RestartCase& c : cases) {
        EXPECT_EQ(PolicyRestartsAfter(c.policy, c.result), c.restarts)
            << c.policy << " after " << c.result;
    }
}

TEST(ServiceRestartTest, OnlyARestartJobStartsTheUnitAgain) {
    EXPECT_TRUE(JobStartsAgain("restart"));
    EXPECT_TRUE(JobStartsAgain("try-restart"));
    EXPECT_FALSE(JobStartsAgain("stop"));
    EXPECT_FALSE(JobStartsAgain(""));
}

// Outside a service unit (a test runs in a session or a container's scope)
// nothing starts again, and the pins are lifted as at any stop.
TEST(ServiceRestartTest, OutsideAServiceNoRestartFollows) {
    EXPECT_FALSE(ServiceRestartFollows());
}

}  // namespace
}  // namespace wardlyn

#include "platform/service_restart.h"

#include <gtest/gtest.h>
#include <signal.h>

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

struct EndCase {
    const char* name;
    const char* policy;
    ServiceEnd end;
    bool restarts;
};

// The package's unit: Restart=on-failure, RestartPreventExitStatus=2 77 (a
// bad option, missing capabilities), and here also SIGUSR2 prevented and
// exit status 3 and SIGHUP forced, as an administrator's drop-in may add.
TEST(ServiceRestartTest, PreventedAndForcedExitStatusesDecideBeforeThePolicy) {
    const RestartSettings unit{.policy = "on-failure",
                               .preventStatuses = {2, 77},
                               .preventSignals = {SIGUSR2},
                               .forceStatuses = {3},
                               .forceSignals = {SIGHUP}};
    const EndCase cases[] = {
        {"bad option", "on-failure", {"exit-code", "exited", "2"}, false},
        {"missing capabilities", "on-failure", {"exit-code", "exited", "77"}, false},
        {"other failure", "on-failure", {"exit-code", "exited", "1"}, true},
        {"status 20 is not 2", "on-failure", {"exit-code", "exited", "20"}, true},
        {"crash", "on-failure", {"signal", "killed", "KILL"}, true},
        {"core dump", "on-failure", {"core-dump", "dumped", "SEGV"}, true},
        {"prevented signal", "on-failure", {"signal", "killed", "USR2"}, false},
        // The numbers of statuses and of signals are two lists: exit
        // status 12 is not SIGUSR2.
        {"status that is a prevented signal's number",
         "on-failure",
         {"exit-code", "exited", "12"},
         true},
        {"signal whose number is a prevented status",
         "on-failure",
         {"signal", "killed", "INT"},
         true},
        {"watchdog", "on-failure", {"watchdog", "killed", "ABRT"}, true},
        {"forced status under no", "no", {"exit-code", "exited", "3"}, true},
        {"forced signal under no", "no", {"signal", "killed", "HUP"}, true},
        {"forced status, but a clean end", "no", {"success", "exited", "3"}, false},
        {"forced status after the start limit",
         "always",
         {"start-limit-hit", "exited", "3"},
         false},
        {"prevented status under always", "always", {"exit-code", "exited", "2"}, false},
        {"stop by hand", "on-failure", {"success", "killed", "TERM"}, false},
        // Without EXIT_CODE (an older systemd) the policy alone decides.
        {"no exit code told", "on-failure", {"exit-code", "", ""}, true},
        {"a status that is no number", "on-failure", {"exit-code", "exited", "2x"}, true},
    };
    for (const EndCase& c : cases) {
        RestartSettings settings = unit;
        settings.policy = c.policy;
        EXPECT_EQ(RestartFollowsEnd(settings, c.end), c.restarts) << c.name;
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

// The package's polkit actions as the service asks them: each action the
// service names is there; none that changes a pin lets a user in on the
// user's own password; lifting and clearing, which open the PC alike, take
// the same password and imply each other, so that one intention (取消保护,
// then 清空列表) asks for it once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "bus/guard_bus_names.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;

struct Action {
    std::map<std::string, std::string> defaults;  // "allow_active" -> "auth_admin_keep"
    std::set<std::string> implies;
};

std::map<std::string, Action> ActionsOf(const std::string& policy) {
    const std::string text = std::regex_replace(policy, std::regex("<!--[\\s\\S]*?-->"), "");
    std::map<std::string, Action> actions;
    const std::regex action(R"re(<action id="([^"]+)">([\s\S]*?)</action>)re");
    const std::regex allow(R"(<(allow_[a-z]+)>\s*([a-z_]+)\s*</allow_[a-z]+>)");
    const std::regex imply(
        R"re(<annotate key="org\.freedesktop\.policykit\.imply">([^<]*)</annotate>)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), action);
         it != std::sregex_iterator(); ++it) {
        Action& read = actions[(*it)[1]];
        const std::string body = (*it)[2];
        for (auto a = std::sregex_iterator(body.begin(), body.end(), allow);
             a != std::sregex_iterator(); ++a) {
            read.defaults[(*a)[1]] = (*a)[2];
        }
        for (auto i = std::sregex_iterator(body.begin(), body.end(), imply);
             i != std::sregex_iterator(); ++i) {
            std::istringstream ids((*i)[1]);
            for (std::string id; ids >> id;) read.implies.insert(id);
        }
    }
    return actions;
}

class PolkitPolicyTest : public ::testing::Test {
protected:
    std::map<std::string, Action> actions = ActionsOf(testing::ReadFile(WARDLYN_POLKIT_POLICY));
};

TEST_F(PolkitPolicyTest, EveryActionTheServiceAsksIsThere) {
    for (const char* id :
         {bus::kProtectAction, bus::kLiftAction, bus::kClearAction, bus::kTrustAction}) {
        EXPECT_TRUE(actions.contains(id)) << id;
    }
}

// A user's own password is no administrator's word: no pin change takes
// it, in any session; and a remote or inactive session always needs the
// administrator.
TEST_F(PolkitPolicyTest, NoPinChangeTakesTheUsersOwnPassword) {
    ASSERT_FALSE(actions.empty());
    for (const auto& [id, action] : actions) {
        for (const char* session : {"allow_any", "allow_inactive", "allow_active"}) {
            ASSERT_TRUE(action.defaults.contains(session)) << id << " " << session;
            EXPECT_FALSE(action.defaults.at(session).starts_with("auth_self"))
                << id << " " << session;
        }
        EXPECT_EQ(action.defaults.at("allow_any"), "auth_admin") << id;
        EXPECT_EQ(action.defaults.at("allow_inactive"), "auth_admin") << id;
    }
}

// An action implies another only where both take the same password: an
// implication never lets in whom the implied action's own defaults keep out.
TEST_F(PolkitPolicyTest, LiftAndClearImplyEachOtherAndNothingElseIsImplied) {
    std::set<std::pair<std::string, std::string>> implications;
    for (const auto& [id, action] : actions) {
        for (const std::string& implied : action.implies) {
            implications.emplace(id, implied);
            ASSERT_TRUE(actions.contains(implied)) << id << " implies " << implied;
            EXPECT_EQ(action.defaults, actions.at(implied).defaults) << id << " " << implied;
        }
    }
    EXPECT_THAT(
        implications,
        ElementsAre(std::pair<std::string, std::string>(bus::kClearAction, bus::kLiftAction),
                    std::pair<std::string, std::string>(bus::kLiftAction, bus::kClearAction)));
}

}  // namespace
}  // namespace wardlyn

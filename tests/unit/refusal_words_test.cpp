// The window's words for each refusal: what happened and what to do, in the
// window's language; the service's developer English shown only where it is
// the kernel's own words; no box at all for a dialog the person cancelled.

#include "app/refusal_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wardlyn {
namespace {

using bus::GuardAnswer;
using bus::GuardRefusal;
using ::testing::HasSubstr;
using ::testing::Not;

struct Row {
    const char* name;
    GuardAnswer answer;
    std::optional<AskedAction> action;
    std::vector<std::string> says;    // empty with shown false: no box
    std::vector<std::string> hidden;  // never in the box
    bool shown = true;
};

// The detail the service sends with each refusal: developer English, which
// the window shows only for the kernel's words and the unforeseen.
const Row kRows[] = {
    {"done", {}, AskedAction::Lift, {}, {}, false},
    {"dialog_cancelled",
     {GuardRefusal::Dismissed, "not authorised: the password dialog was dismissed"},
     AskedAction::Lift,
     {},
     {},
     false},
    {"no_agent",
     {GuardRefusal::AuthenticationNeeded, "not authorised: authentication is needed"},
     AskedAction::Lift,
     {"没有取消保护", "认证代理", "lxpolkit", "polkit-gnome", "管理员"},
     {"not authorised", "authentication is needed"}},
    {"password_refused",
     {GuardRefusal::NotAuthorised, "not authorised"},
     AskedAction::Clear,
     {"没有清空列表", "密码不对", "这个用户不能", "请管理员"},
     {"not authorised"}},
    {"no_polkit",
     {GuardRefusal::PolkitMissing,
      "polkit is not on the system bus: The name org.freedesktop.PolicyKit1 was not provided"},
     AskedAction::Protect,
     {"没有保护网关", "没有 polkit", "polkitd", "apt install"},
     {"org.freedesktop.PolicyKit1", "not on the system bus"}},
    {"polkit_silent",
     {GuardRefusal::PolkitUnanswered, "polkit did not answer: Connection timed out"},
     AskedAction::Lift,
     {"polkit 没有回答", "稍后再试"},
     {"did not answer", "timed out"}},
    {"too_many_waiting",
     {GuardRefusal::LimitsExceeded, "too many calls waiting for authorisation"},
     AskedAction::Lift,
     {"请求太多", "密码窗口"},
     {"too many"}},
    {"service_gone",
     {GuardRefusal::ServiceGone, "Remote peer disconnected"},
     AskedAction::Trust,
     {"没有信任这个MAC地址", "服务没有回答", "systemctl status wardlyn"},
     {"Remote peer"}},
    {"kernel_refused",
     {GuardRefusal::WriteFailed, "RTM_NEWNEIGH: Operation not permitted"},
     AskedAction::Protect,
     {"内核拒绝", "没有保护网关", "RTM_NEWNEIGH: Operation not permitted"},
     {}},
    {"no_gateway",
     {GuardRefusal::NoGateway, "no default route"},
     AskedAction::Protect,
     {"没有找到默认网关", "网络连接"},
     {"no default route"}},
    {"hostile_words",
     {GuardRefusal::InvalidArgs, "Trust takes an IPv4 address and a unicast MAC"},
     AskedAction::Trust,
     {"格式不对"},
     {"takes an IPv4"}},
    {"unforeseen",
     {GuardRefusal::Failed, "not known: 02:00:5e:00:02:fe"},
     std::nullopt,
     {"没有执行这个操作", "not known: 02:00:5e:00:02:fe"},
     {}},
};

class RefusalWordsTest : public ::testing::TestWithParam<Row> {};

TEST_P(RefusalWordsTest, SaysWhatHappenedAndWhatToDo) {
    const Row& row = GetParam();
    const std::optional<std::string> words = RefusalWords(row.action, row.answer);
    ASSERT_EQ(words.has_value(), row.shown) << words.value_or("");
    if (!words) return;
    for (const std::string& said : row.says) EXPECT_THAT(*words, HasSubstr(said));
    for (const std::string& hidden : row.hidden) EXPECT_THAT(*words, Not(HasSubstr(hidden)));
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusalWordsTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Every refusal the API names has its row above.
TEST(RefusalWordsCoverageTest, EveryRefusalHasARow) {
    std::set<int> covered;
    for (const Row& row : kRows) {
        if (row.answer.refusal) covered.insert(static_cast<int>(*row.answer.refusal));
    }
    for (int refusal = 0; refusal <= static_cast<int>(GuardRefusal::Failed); ++refusal) {
        EXPECT_TRUE(covered.contains(refusal)) << "no row for refusal " << refusal;
    }
}

// A service that says a screenful is cut to a few lines, between characters.
TEST(RefusalWordsCoverageTest, TheServicesWordsAreBounded) {
    const std::string flood(2000, 'x');
    const auto words = RefusalWords(AskedAction::Lift, {GuardRefusal::Failed, "网关" + flood});
    ASSERT_TRUE(words.has_value());
    EXPECT_LT(words->size(), 400u);
    const auto cut =
        RefusalWords(AskedAction::Lift, {GuardRefusal::Failed, std::string(239, 'x') + "网"});
    ASSERT_TRUE(cut.has_value());
    // No half of 网 before the ellipsis.
    EXPECT_THAT(*cut, HasSubstr(std::string(239, 'x') + "…"));
}

}  // namespace
}  // namespace wardlyn

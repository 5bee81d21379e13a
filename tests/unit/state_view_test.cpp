// The protection in words: the kind that picks the tray icon, the window's
// state line and the tooltip's few words, for each state and its reason.

#include "app/state_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wardlyn {
namespace {

using ::testing::HasSubstr;

bus::GuardStatus Status(const char* state, const char* gateway, const char* mac,
                        const char* description = "") {
    bus::GuardStatus status;
    status.state = state;
    status.gateway = gateway;
    status.gatewayMac = mac;
    status.description = description;
    return status;
}

struct ViewCase {
    const char* name;
    StateFacts facts;
    StateKind kind;
    std::vector<const char*> line;  // parts the line must hold
    const char* tip;
};

TEST(StateViewTest, SaysWhatProtectsTheGatewayAndWhyNot) {
    bus::GuardStatus contested = Status("contested", "192.0.2.1", "");
    contested.contenders = {"02:00:5e:00:02:01", "02:ba:d0:ba:d0:66"};
    bus::GuardStatus attacked = Status("bound", "192.0.2.1", "02:00:5e:00:02:01");
    attacked.forgedAnswers = 12;
    bus::GuardStatus forger = attacked;
    forger.attackerMacs = {"02:ba:d0:ba:d0:66"};
    bus::GuardStatus forgers = attacked;
    forgers.attackerMacs = {"02:ba:d0:ba:d0:66", "02:ba:d0:ba:d0:67", "02:ba:d0:ba:d0:68"};
    const ViewCase cases[] = {
        {"bound",
         {Status("bound", "192.0.2.1", "02:00:5e:00:02:01"), false, true, false},
         StateKind::Protected,
         {"网关已保护", "192.0.2.1", "02:00:5e:00:02:01"},
         "网关已保护"},
        {"bound by the service",
         {Status("bound", "192.0.2.1", "02:00:5e:00:02:01"), true, false, false},
         StateKind::Protected,
         {"网关已保护", "wardlyn 服务"},
         "网关已保护"},
        {"bound while forged answers come, from senders not named",
         {attacked, false, true, true},
         StateKind::UnderAttack,
         {"正在阻挡ARP欺骗", "12", "网关已保护: 192.0.2.1 绑定到 02:00:5e:00:02:01"},
         "正在阻挡ARP欺骗, 网关已保护"},
        {"bound while a named forger sends",
         {forger, true, false, true},
         StateKind::UnderAttack,
         {"正在阻挡ARP欺骗: 02:ba:d0:ba:d0:66 冒充网关 192.0.2.1", "已拦截 12 个", "wardlyn 服务"},
         "正在阻挡ARP欺骗: 02:ba:d0:ba:d0:66 冒充网关, 网关已保护"},
        {"bound while many forgers send: the first two named",
         {forgers, false, true, true},
         StateKind::UnderAttack,
         {"正在阻挡ARP欺骗: 02:ba:d0:ba:d0:66, 02:ba:d0:ba:d0:67 等 冒充网关"},
         "正在阻挡ARP欺骗: 02:ba:d0:ba:d0:66, 02:ba:d0:ba:d0:67 等 冒充网关, 网关已保护"},
        {"bound, forgers named but the attack is over",
         {forgers, false, true, false},
         StateKind::Protected,
         {"网关已保护: 192.0.2.1"},
         "网关已保护"},
        {"contested: a conflict, with the MACs of a publisher that names no claimants",
         {contested, false, true, false},
         StateKind::Conflict,
         {"网关身份冲突: 192.0.2.1", "02:00:5e:00:02:01", "02:ba:d0:ba:d0:66", "未绑定"},
         "网关身份冲突, 请选择"},
        {"lifted",
         {Status("lifted", "192.0.2.1", ""), false, true, false},
         StateKind::NotProtected,
         {"保护已取消"},
         "网关未受保护"},
        {"no gateway",
         {Status("unbound", "", ""), false, true, false},
         StateKind::NotProtected,
         {"没有默认网关"},
         "网关未受保护"},
        {"asking",
         {Status("unbound", "192.0.2.1", "", "unbound (asking the network for 192.0.2.1)"), false,
          true, false},
         StateKind::NotProtected,
         {"正在查询网关 192.0.2.1"},
         "网关未受保护"},
        {"no answer",
         {Status("unbound", "192.0.2.1", "", "unbound (no answer)"), false, true, false},
         StateKind::NotProtected,
         {"无法获取网关 192.0.2.1 的MAC地址"},
         "网关未受保护"},
        {"no privileges and no service",
         {Status("unbound", "192.0.2.1", ""), false, false, false},
         StateKind::NotProtected,
         {"缺少权限", "systemctl enable --now wardlyn"},
         "网关未受保护"},
        // The one-file build has no service to start.
        {"no privileges, no service installed",
         {Status("unbound", "192.0.2.1", ""), false, false, false, false},
         StateKind::NotProtected,
         {"缺少权限", "root"},
         "网关未受保护"},
    };
    for (const ViewCase& c : cases) {
        const StateView view = ViewOf(c.facts);
        EXPECT_EQ(view.kind, c.kind) << c.name;
        for (const char* part : c.line) EXPECT_THAT(view.line, HasSubstr(part)) << c.name;
        EXPECT_EQ(view.tip, c.tip) << c.name;
        // A one-line banner shows the start: under attack, the attack.
        if (c.kind == StateKind::UnderAttack) {
            EXPECT_THAT(view.line, ::testing::StartsWith("正在阻挡ARP欺骗")) << c.name;
        }
        // The tray's tip holds 127 bytes after the caption's 24.
        EXPECT_LE(view.tip.size(), 127u - 24u) << c.name;
        // An attack that is over accuses nobody.
        if (c.kind == StateKind::Protected) {
            EXPECT_THAT(view.line, ::testing::Not(HasSubstr("02:ba:d0:ba:d0:66"))) << c.name;
        }
    }
}

bus::GuardStatus InConflict(const char* state, const char* pinned) {
    bus::GuardStatus status = Status(state, "192.0.2.1", pinned);
    status.contenders = {"02:00:5e:00:02:01", "02:ba:d0:ba:d0:66"};
    status.claimants = {
        {"02:00:5e:00:02:01", "Intel Corporate", {"pinned", "corroborated", "answers-probes"}},
        {"02:ba:d0:ba:d0:66", "", {"announced", "answered-with-others"}},
    };
    return status;
}

// Two MACs claim the gateway and nothing vouched settles it: the line names
// each with its maker and what it did, asks a person, and blames nobody, also
// while a forged-answer count is fresh.
TEST(StateViewTest, AConflictNamesEachClaimantAndBlamesNobody) {
    const ViewCase cases[] = {
        {"conflict with the pin kept",
         {InConflict("conflict", "02:00:5e:00:02:01"), false, true, false},
         StateKind::Conflict,
         {"02:00:5e:00:02:01 (Intel Corporate; 已绑定, 已验证, 应答探测)",
          "02:ba:d0:ba:d0:66 (主动声明, 与其他MAC同时应答)", "保持绑定 02:00:5e:00:02:01"},
         "网关身份冲突, 请选择"},
        {"conflict by the service after forged answers",
         {InConflict("conflict", ""), true, false, true},
         StateKind::Conflict,
         {"02:00:5e:00:02:01 (Intel Corporate;", "未绑定", "wardlyn 服务"},
         "网关身份冲突, 请选择"},
        {"contested with claimants",
         {InConflict("contested", ""), false, true, false},
         StateKind::Conflict,
         {"02:ba:d0:ba:d0:66 (主动声明"},
         "网关身份冲突, 请选择"},
    };
    for (const ViewCase& c : cases) {
        const StateView view = ViewOf(c.facts);
        EXPECT_EQ(view.kind, c.kind) << c.name;
        EXPECT_THAT(view.line, ::testing::StartsWith("网关身份冲突: 192.0.2.1")) << c.name;
        for (const char* part : c.line) EXPECT_THAT(view.line, HasSubstr(part)) << c.name;
        EXPECT_THAT(view.line, ::testing::Not(HasSubstr("ARP欺骗"))) << c.name;
        EXPECT_EQ(view.tip, c.tip) << c.name;
    }
}

TEST(StateViewTest, EachEvidenceTokenHasItsWords) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"pinned"}, "已绑定"},
        {{"trusted"}, "已信任"},
        {{"corroborated"}, "已验证"},
        {{"remembered"}, "曾见过"},
        {{"answers-probes"}, "应答探测"},
        {{"silent"}, "已无应答"},
        {{"announced"}, "主动声明"},
        {{"answered-alone"}, "单独应答"},
        {{"answered-with-others"}, "与其他MAC同时应答"},
        {{"declared"}, "管理员指定"},
        // In the words' order, whatever the caller's; strangers left out.
        {{"silent", "no-such-thing", "pinned"}, "已绑定, 已无应答"},
        {{"<b>forged</b>"}, ""},
        {{}, ""},
    };
    for (const auto& [tokens, words] : cases) EXPECT_EQ(EvidenceInWords(tokens), words) << words;
}

// One button per claimant, in the publisher's order, with the maker when known.
TEST(StateViewTest, TheChoiceOffersOneButtonPerClaimant) {
    const TrustChoice choice = TrustChoiceOf(InConflict("conflict", "02:00:5e:00:02:01"));
    EXPECT_EQ(choice.gateway, "192.0.2.1");
    EXPECT_EQ(choice.note,
              "两个MAC地址都声称是网关 192.0.2.1. 请选择您信任的那个 (需要管理员认证).");
    EXPECT_THAT(choice.buttons, ::testing::ElementsAre("信任 02:00:5e:00:02:01 (Intel Corporate)",
                                                       "信任 02:ba:d0:ba:d0:66"));
    EXPECT_THAT(choice.macs, ::testing::ElementsAre("02:00:5e:00:02:01", "02:ba:d0:ba:d0:66"));

    // No conflict, no choice: a bound state's stale claimants offer nothing.
    bus::GuardStatus settled = InConflict("bound", "02:00:5e:00:02:01");
    EXPECT_EQ(TrustChoiceOf(settled), TrustChoice{});
    EXPECT_TRUE(ClaimantsOf(settled).empty());
    // Without the claimants the contenders are offered, with nothing known of them.
    bus::GuardStatus contested = InConflict("contested", "");
    contested.claimants.clear();
    EXPECT_THAT(TrustChoiceOf(contested).buttons,
                ::testing::ElementsAre("信任 02:00:5e:00:02:01", "信任 02:ba:d0:ba:d0:66"));
}

}  // namespace
}  // namespace wardlyn

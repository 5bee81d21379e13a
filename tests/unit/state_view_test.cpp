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
    bus::GuardStatus conflict = Status("conflict", "192.0.2.1", "02:00:5e:00:02:01");
    conflict.claimants = {{"02:00:5e:00:02:01", "", {"pinned"}},
                          {"00:1b:21:12:34:56", "Intel Corporate", {"announced"}}};
    bus::GuardStatus openConflict = conflict;
    openConflict.gatewayMac.clear();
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
        {"bound while forged answers come",
         {attacked, false, true, true},
         StateKind::UnderAttack,
         {"正在阻挡ARP欺骗", "12"},
         "网关已保护, 正在阻挡ARP欺骗"},
        {"contested",
         {contested, false, true, false},
         StateKind::UnderAttack,
         {"网关受到ARP欺骗", "02:00:5e:00:02:01", "02:ba:d0:ba:d0:66", "未绑定"},
         "网关受到ARP欺骗"},
        {"conflict, the pin kept",
         {conflict, true, false, false},
         StateKind::UnderAttack,
         {"网关身份冲突: ", "02:00:5e:00:02:01", "00:1b:21:12:34:56 (Intel Corporate)",
          "保持绑定 02:00:5e:00:02:01", "wardlyn 服务"},
         "网关身份冲突, 请选择"},
        {"conflict, nothing pinned",
         {openConflict, false, true, false},
         StateKind::UnderAttack,
         {"网关身份冲突: ", "未绑定"},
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
    };
    for (const ViewCase& c : cases) {
        const StateView view = ViewOf(c.facts);
        EXPECT_EQ(view.kind, c.kind) << c.name;
        for (const char* part : c.line) EXPECT_THAT(view.line, HasSubstr(part)) << c.name;
        EXPECT_EQ(view.tip, c.tip) << c.name;
    }
}

}  // namespace
}  // namespace wardlyn

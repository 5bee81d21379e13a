/*
 * Checks the text that FormatArpList builds from a guard's refreshed table, headings and Chinese
 * labels included, and the value 1 that RunList returns when loading the table fails; both run
 * against a fake IP helper.
 */
#include "app/list_command.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_ip_helper.h"

namespace wardlyn {
namespace {

using wardlyn::testing::FakeIpHelper;

TEST(FormatArpListTest, OneAlignedLinePerRowUnderTheHeadings) {
    FakeIpHelper net;
    net.AddAdapter(2, {"192.0.2.1"});
    net.AddAddress(2, "192.0.2.10");
    // The gateway's row is pushed second yet expected first, and hex bytes given in upper case are
    // expected in lower case.
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.100", {0xAA, 0xBB, 0xCC, 0, 0, 9}, 3));
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", {0x02, 0, 0x5E, 0, 2, 1}, 4));
    GatewayGuard guard(net, [](const char*) {});
    guard.FindGateway();
    ASSERT_EQ(guard.RefreshArpList(), true);

    EXPECT_EQ(FormatArpList(guard),
              " 主机类型   IP地址           MAC地址              绑定方式\n"
              " 默认网关   192.0.2.1        02-00-5e-00-02-01   静态保护 \n"
              " 内网主机   192.0.2.100      aa-bb-cc-00-00-09   动态学习 \n");
}

TEST(RunListTest, FailsWhenTheTableCannotBeRead) {
    FakeIpHelper net;
    net.loadNetError = wardlyn::testing::PermissionError("RTM_GETNEIGH");
    EXPECT_EQ(RunList(net), 1);
}

}  // namespace
}  // namespace wardlyn

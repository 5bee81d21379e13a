// The forged-answer watch on the real kernel: an attacker floods the PC with
// replies that claim the gateway's address; the watch counts them and names
// the attacker, and never counts the gateway's own answers.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "arp/address_text.h"
#include "arp/netlink/forged_answer_socket.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "tests/fixtures/colon_mac.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using lab::Host;

MacAddress MacFrom(const std::string& colonText) {
    return wardlyn::testing::ParseColonMac(colonText).value_or(MacAddress{});
}

class AttackWatchTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        m_inPc.emplace(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(m_inPc->ok()) << m_inPc->error();
    }

    std::optional<lab::ScopedNetns> m_inPc;
};

TEST_F(AttackWatchTest, CountsForgedRepliesAndNamesTheAttackerOnly) {
    const MacAddress gatewayMac = MacFrom(m_lab->MacOf(Host::Gateway));
    const MacAddress attackerMac = MacFrom(m_lab->MacOf(Host::Attacker));
    netlink::ForgedAnswerSocket watch;
    ASSERT_TRUE(watch.Arm(m_lab->IfIndexOf(Host::Pc), InetAddr(lab::kGatewayIp), gatewayMac));

    // The gateway's own answers are no attack.
    NetlinkIpHelper helper;
    ASSERT_TRUE(helper.SendARP(InetAddr(lab::kGatewayIp), 0));
    const auto quiet = watch.Drain();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->total, 0u);
    EXPECT_TRUE(quiet->byMac.empty());

    auto flood = lab::StartResponder(
        *m_lab, Host::Attacker,
        {.ip = lab::kGatewayIp, .silent = true, .floodRate = 2000, .floodTarget = lab::kPcIp});
    ASSERT_TRUE(flood) << flood.error();
    std::this_thread::sleep_for(1s);
    const auto seen = watch.Drain();
    ASSERT_TRUE(seen);
    // The kernel counts them all, also those the small buffer dropped.
    EXPECT_GT(seen->total, 500u);
    ASSERT_FALSE(seen->byMac.empty());
    for (const auto& [mac, count] : seen->byMac) {
        EXPECT_EQ(mac, attackerMac);
        EXPECT_GT(count, 0u);
    }
}

}  // namespace
}  // namespace wardlyn

#include "app/headless_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_ip_helper.h"

namespace wardlyn {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;

class HeadlessGuardTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so guard and headless first see an empty
    // network; it only has to be filled before Start.
    HeadlessGuardTest() { net.SetUpPcWithGateway(); }

    // Clears what the start recorded, so that later expectations see the ticks or the stop alone.
    void StartBound() {
        ASSERT_TRUE(headless.Start());
        net.calls.clear();
        debug.clear();
    }

    FakeIpHelper net;
    std::vector<std::string> debug;
    GatewayGuard::DebugSink sink = [this](const char* text) { debug.emplace_back(text); };
    GatewayGuard guard{net, sink};
    ProtectionKeeper::Clock::time_point now{};
    HeadlessGuard headless{guard, sink, [this] { return now; }};
};

TEST_F(HeadlessGuardTest, StartBindsTheGateway) {
    EXPECT_TRUE(headless.Start());
    EXPECT_THAT(debug, ElementsAre("Init Wardlyn!\n", "Protect your computer!\n",
                                   "Wardlyn: bound: 192.0.2.1 pinned to 02-00-5e-00-02-01\n"));
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
}

TEST_F(HeadlessGuardTest, QuietTickWhileThePinHolds) {
    StartBound();
    headless.Tick();
    EXPECT_TRUE(net.calls.empty());
    EXPECT_TRUE(debug.empty());
}

// Whatever happened to the pinned entry, the next tick writes the known row
// back, without asking the network again.
TEST_F(HeadlessGuardTest, TickPinsAgainWhenTheEntryWasLost) {
    struct Case {
        const char* name;
        std::function<void(FakeIpHelper&)> tamper;
    };
    const Case cases[] = {
        {"flushed", [](FakeIpHelper& f) { f.table.clear(); }},
        {"made dynamic", [](FakeIpHelper& f) { f.table[0].dwType = MIB_IPNET_TYPE_DYNAMIC; }},
        {"replaced by a forged permanent entry",
         [](FakeIpHelper& f) {
             // This entry is already static, so a check of the type alone would take it for the
             // pin; the MAC differs.
             f.table[0] = FakeIpHelper::Row(2, "192.0.2.1", kAttackerMac, MIB_IPNET_TYPE_STATIC);
         }},
    };
    StartBound();
    // The cases share one bound guard, and each tampers with the entry that the tick before it
    // wrote back. table[0] is that entry, as the first case empties the table.
    for (const Case& c : cases) {
        c.tamper(net);
        net.calls.clear();
        debug.clear();
        now += std::chrono::minutes(1);  // re-pins are told once a minute
        headless.Tick();
        // Interface 2, the gateway's address, type 4 (static): one write, with no "arp" and no
        // "flush" before it.
        EXPECT_THAT(net.calls, ElementsAre("set 2 192.0.2.1 4")) << c.name;
        ASSERT_EQ(debug.size(), 1u) << c.name;
        EXPECT_THAT(debug[0], HasSubstr("pinned 02-00-5e-00-02-01 again")) << c.name;
        const MIB_IPNETROW* row = net.Find(2, "192.0.2.1");
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->dwType, MIB_IPNET_TYPE_STATIC) << c.name;
        EXPECT_EQ(row->bPhysAddr[1], 0x00) << c.name;
    }
}

TEST_F(HeadlessGuardTest, FailedRepinIsReportedAndTriedAgainNextTick) {
    StartBound();
    net.table.clear();
    // A tick writes at most twice, the second time at once, so two failures use up this tick and
    // the next one's write succeeds.
    net.setFailuresLeft = 2;
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    headless.Tick();
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_THAT(debug[0], HasSubstr("could not be pinned again: RTM_NEWNEIGH"));

    debug.clear();
    // now has not moved: the new attempt needs only another tick.
    headless.Tick();
    EXPECT_THAT(debug, Contains(HasSubstr("again")));
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
}

// A start before the network is up: each tick asks again, without flushing,
// until the gateway answers; the log says why it is unbound, once.
TEST_F(HeadlessGuardTest, UnboundStartTriesAgainEachTickWithoutFlushing) {
    net.arpAnswers.clear();
    // A dynamic entry of another host shows whether a flush happened, since a flush of interface 2
    // would take it.
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.20", kAttackerMac, MIB_IPNET_TYPE_DYNAMIC));
    EXPECT_FALSE(headless.Start());
    EXPECT_THAT(debug, Contains("保护网关失败, 无法获取正确的MAC地址!\n"));
    EXPECT_THAT(debug, Contains(HasSubstr("Wardlyn: unbound (no answer: ")));
    net.calls.clear();
    debug.clear();
    now += std::chrono::seconds(3);
    headless.Tick();
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1"));
    // The reason was told at the start and has not changed, so it is not told again.
    EXPECT_THAT(debug, ::testing::Not(Contains(HasSubstr("Wardlyn: unbound"))));
    EXPECT_NE(net.Find(2, "192.0.2.20"), nullptr);

    net.Answer("192.0.2.1", kGatewayMac);
    net.calls.clear();
    now += std::chrono::seconds(6);
    headless.Tick();
    // The flush waits for an answer, which is why the other host's entry is checked before this
    // tick and not after it.
    EXPECT_THAT(net.calls, ElementsAre("arp 192.0.2.1", "flush 2", "set 2 192.0.2.1 4"));
    EXPECT_TRUE(headless.Bound());
}

TEST_F(HeadlessGuardTest, StopUnbinds) {
    StartBound();
    headless.Stop();
    EXPECT_THAT(debug, ElementsAre("Exit Wardlyn!\n", "Unprotect your computer!\n"));
    // The entry stays in the table and only turns dynamic, so the kernel can learn the gateway's
    // MAC anew.
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_FALSE(headless.Bound());
}

// What the bus answers for 取消保护 is what happened: done; nothing pinned
// yet, which holds from then on (the person asked for no protection); or
// the kernel's refusal, with the pin still standing.
TEST_F(HeadlessGuardTest, LiftOfAPinIsDone) {
    StartBound();
    EXPECT_TRUE(headless.Lift().Done());
    EXPECT_EQ(headless.Keeper().State(), ProtectionState::Lifted);
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
}

TEST_F(HeadlessGuardTest, LiftBeforeAnythingWasPinnedHoldsAndSaysSo) {
    net.arpAnswers.clear();
    EXPECT_FALSE(headless.Start());
    debug.clear();
    const bus::GuardAnswer lifted = headless.Lift();
    EXPECT_TRUE(lifted.Done()) << lifted.detail;
    EXPECT_THAT(debug, Contains(HasSubstr("nothing was pinned yet")));
    EXPECT_EQ(headless.Keeper().State(), ProtectionState::Lifted);

    net.Answer("192.0.2.1", kGatewayMac);
    net.calls.clear();
    for (int i = 0; i < 3; ++i) {
        now += std::chrono::minutes(1);
        headless.Tick();
    }
    EXPECT_THAT(net.calls, ::testing::IsEmpty());
    EXPECT_FALSE(headless.Bound());
}

TEST_F(HeadlessGuardTest, RefusedLiftIsAnErrorAndThePinStands) {
    StartBound();
    net.setFailuresLeft = 2;
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    const bus::GuardAnswer lifted = headless.Lift();
    EXPECT_EQ(lifted.refusal, bus::GuardRefusal::WriteFailed);
    EXPECT_THAT(lifted.detail,
                AllOf(HasSubstr("could not be lifted and stays"), HasSubstr("RTM_NEWNEIGH")));
    EXPECT_FALSE(GatewayLiftedIn(lifted));
    EXPECT_TRUE(headless.Bound());
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_STATIC);
}

}  // namespace
}  // namespace wardlyn

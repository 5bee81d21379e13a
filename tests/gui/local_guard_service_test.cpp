// The window's own guard over Qt's event loop: one notifier serves the
// loop, so a removed pin is written back while the window does nothing, and
// the gateway passes to the service and back without a gap.

#include "app/local_guard_service.h"

#include <QCoreApplication>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_ip_helper.h"
#include "tests/fakes/fake_network_events.h"

namespace wardlyn {
namespace {

using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::FakeNetworkEvents;

NetworkEvent GatewayGone() {
    NetworkEvent event;
    event.kind = NetworkEvent::Kind::NeighbourGone;
    event.ifIndex = 2;
    event.address = InetAddr("192.0.2.1");
    return event;
}

class LocalGuardServiceTest : public ::testing::Test {
protected:
    LocalGuardServiceTest() {
        net.SetUpPcWithGateway();
        auto opened = LocalGuardService::Open({
            .ipHelper = net,
            .openEvents = [this]() -> Result<std::unique_ptr<INetworkEvents>> {
                auto source = std::make_unique<FakeNetworkEvents>();
                events = source.get();
                return source;
            },
            .refreshPeriod = std::chrono::hours(1),
            .debug = [](const char*) {},
            .announce = false,
        });
        EXPECT_TRUE(opened);
        local = std::move(*opened);
        local->SetOnChange([this] { ++changes; });
    }

    bool Pinned() const {
        const MIB_IPNETROW* row = net.Find(2, "192.0.2.1");
        return row && row->dwType == MIB_IPNET_TYPE_STATIC;
    }

    FakeIpHelper net;
    FakeNetworkEvents* events = nullptr;
    std::unique_ptr<LocalGuardService> local;
    int changes = 0;
};

TEST_F(LocalGuardServiceTest, TheEventLoopPutsARemovedPinBack) {
    EXPECT_FALSE(local->Present());
    local->Take();
    ASSERT_TRUE(local->Present());
    ASSERT_TRUE(Pinned());
    EXPECT_EQ(local->Status().state, "bound");
    net.table.clear();
    changes = 0;
    events->Push({GatewayGone()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pinned(); }, 10'000));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(local->Status().state, "bound");
}

// Released to the service: the pin stays for it, and nothing of this guard
// acts until it takes the gateway back.
TEST_F(LocalGuardServiceTest, ReleaseLeavesThePinAndTakeProtectsAgain) {
    local->Take();
    local->Release();
    EXPECT_FALSE(local->Present());
    EXPECT_TRUE(Pinned());
    net.table.clear();
    events->Push({GatewayGone()});
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(events->delivered, 0u);
    EXPECT_FALSE(Pinned());

    local->Take();
    EXPECT_TRUE(Pinned());
    EXPECT_EQ(local->Status().state, "bound");
}

TEST_F(LocalGuardServiceTest, LeaveLiftsThePin) {
    local->Take();
    local->Leave();
    EXPECT_FALSE(local->Present());
    EXPECT_EQ(net.Find(2, "192.0.2.1")->dwType, MIB_IPNET_TYPE_DYNAMIC);
}

// Answered at once, each with its reason.
TEST_F(LocalGuardServiceTest, AnswersComeAtOnce) {
    local->Take();
    std::vector<bus::GuardAnswer> answers;
    const auto keep = [&](const bus::GuardAnswer& answer) { answers.push_back(answer); };
    local->Ask(GuardAction::Lift, keep);
    local->Ask(GuardAction::Protect, keep);
    local->Trust("192.0.2.1", "not a mac", keep);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].Done());
    EXPECT_TRUE(answers[1].Done());
    EXPECT_EQ(answers[2].refusal, bus::GuardRefusal::InvalidArgs);
    EXPECT_TRUE(Pinned());
}

}  // namespace
}  // namespace wardlyn

// The one driver of the rules, as its runners see it: one descriptor that
// is readable exactly when there is work, and Serve() doing it in a fixed
// order. Every source is a fake with a real descriptor (an eventfd), so the
// loop's own epoll and timer are what is tested.

#include "app/guard_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_ip_helper.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kGatewayMac;

using Log = std::vector<std::string>;

void Signal(int fd) {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

// True once fd became readable, within a bound far above any wait here.
bool WaitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 10'000) == 1;
}

// A question of the network whose answers come when the test says so, on a
// descriptor of its own, as a socket's do.
class EventQuestion final : public IArpQuestion {
public:
    EventQuestion(FakeIpHelper& net, std::uint32_t address, Log& log, ArpClock::time_point deadline)
        : m_net(net),
          m_address(address),
          m_log(log),
          m_deadline(deadline),
          m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    int Fd() const override { return m_fd.Get(); }
    ArpClock::time_point Deadline() const override { return m_deadline; }
    std::optional<Result<ArpReply>> Advance() override {
        std::uint64_t count = 0;
        const bool answered = ::read(m_fd.Get(), &count, sizeof count) > 0;
        if (!answered && ArpClock::now() < m_deadline) return std::nullopt;
        m_log.push_back(answered ? "answers" : "time up");
        return m_net.SendARP(m_address, 0);
    }

private:
    FakeIpHelper& m_net;
    std::uint32_t m_address;
    Log& m_log;
    ArpClock::time_point m_deadline;
    UniqueFd m_fd;
};

// The fake network, whose questions stay open until answered.
class AskingNet final : public FakeIpHelper {
public:
    explicit AskingNet(Log& log) : m_log(log) {}
    std::unique_ptr<IArpQuestion> BeginARP(std::uint32_t address,
                                           std::span<const MacAddress> macs) override {
        if (!holdQuestions) return FakeIpHelper::BeginARP(address, macs);
        auto question = std::make_unique<EventQuestion>(*this, address, m_log, deadline);
        open = question.get();
        return question;
    }

    bool holdQuestions = false;
    ArpClock::time_point deadline = ArpClock::time_point::max();
    EventQuestion* open = nullptr;  // the last question begun

private:
    Log& m_log;
};

// Events queued by the test on an eventfd; broken: every read fails, and
// the descriptor stays readable, as a socket in error does.
class LoggedEvents final : public INetworkEvents {
public:
    explicit LoggedEvents(Log& log) : m_log(log), m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    void Push(std::vector<NetworkEvent> events) {
        m_queued.insert(m_queued.end(), events.begin(), events.end());
        Signal(m_fd.Get());
    }
    int Fd() const override { return m_fd.Get(); }
    Result<std::vector<NetworkEvent>> Read() override {
        if (broken) return Fail(ErrorKind::System, "recv");
        std::uint64_t count = 0;
        (void)::read(m_fd.Get(), &count, sizeof count);
        m_log.push_back("events");
        return std::exchange(m_queued, {});
    }

    bool broken = false;

private:
    Log& m_log;
    UniqueFd m_fd;
    std::vector<NetworkEvent> m_queued;
};

class FakeBus final : public ILoopBus {
public:
    explicit FakeBus(Log& log) : m_log(log), m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    int Fd() const override { return m_fd.Get(); }
    short Events() const override { return POLLIN; }
    std::optional<Clock::time_point> Deadline() const override { return deadline; }
    Result<bool> Process() override {
        std::uint64_t count = 0;
        (void)::read(m_fd.Get(), &count, sizeof count);
        m_log.push_back("bus");
        if (gone) return Fail(ErrorKind::System, "sd_bus_process");
        if (onProcess) onProcess();
        return workLeft > 0 && workLeft-- > 0;
    }
    void Publish(const bus::GuardStatus& status) override { published.push_back(status); }
    void Call() { Signal(m_fd.Get()); }

    std::optional<Clock::time_point> deadline;
    int workLeft = 0;  // batches that leave work for the next
    bool gone = false;
    std::function<void()> onProcess;
    std::vector<bus::GuardStatus> published;

private:
    Log& m_log;
    UniqueFd m_fd;
};

NetworkEvent GatewayGone() {
    NetworkEvent event;
    event.kind = NetworkEvent::Kind::NeighbourGone;
    event.ifIndex = 2;
    event.address = InetAddr("192.0.2.1");
    return event;
}

class GuardLoopTest : public ::testing::Test {
protected:
    GuardLoopTest() { net.SetUpPcWithGateway(); }

    // Opens the loop; its events come from the next LoggedEvents.
    void Open(std::chrono::milliseconds period = std::chrono::hours(1)) {
        auto opened = GuardLoop::Open({
            .ipHelper = net,
            .openEvents = [this]() -> Result<std::unique_ptr<INetworkEvents>> {
                if (eventsRefused) return Fail(ErrorKind::PermissionDenied, "socket");
                auto source = std::make_unique<LoggedEvents>(log);
                events = source.get();
                return source;
            },
            .refreshPeriod = period,
            .debug = [this](const char* text) { debug.emplace_back(text); },
        });
        ASSERT_TRUE(opened) << opened.error().Describe();
        loop = std::move(*opened);
        loop->SetOnStatus([this](const bus::GuardStatus& status) { statuses.push_back(status); });
        loop->SetOnTick([this] { log.push_back("tick"); });
    }

    FakeBus& OfferBus() {
        auto fake = std::make_unique<FakeBus>(log);
        FakeBus& bus = *fake;
        loop->OfferBus(std::move(fake));
        return bus;
    }

    bool Pinned() const {
        const MIB_IPNETROW* row = net.Find(2, "192.0.2.1");
        return row && row->dwType == MIB_IPNET_TYPE_STATIC;
    }

    Log log;
    Log debug;
    AskingNet net{log};
    LoggedEvents* events = nullptr;
    bool eventsRefused = false;
    std::unique_ptr<GuardLoop> loop;
    std::vector<bus::GuardStatus> statuses;
};

TEST_F(GuardLoopTest, IdleLoopIsNotReadable) {
    Open();
    ASSERT_TRUE(loop->Start());
    EXPECT_FALSE(Readable(loop->Fd()));
    OfferBus();
    EXPECT_FALSE(Readable(loop->Fd()));
}

// Everything ready at one wake is served in one order: a removed pin is
// written back before the answers are taken, the tick comes after them,
// and the bus's batch last, however busy it is.
TEST_F(GuardLoopTest, ServesEventsThenAnswersThenTickThenBus) {
    Open(0ms);  // the tick is always due
    net.holdQuestions = true;
    ASSERT_FALSE(loop->Start());  // the gateway's answer is on its way
    ASSERT_NE(net.open, nullptr);
    FakeBus& bus = OfferBus();
    log.clear();

    bus.Call();
    Signal(net.open->Fd());
    events->Push({GatewayGone()});
    ASSERT_TRUE(Readable(loop->Fd()));
    loop->Serve();
    EXPECT_THAT(log, ElementsAre("events", "answers", "tick", "bus"));
    EXPECT_TRUE(Pinned());
}

// A question opened by an action (保护网关 again) is watched at once: its
// answers wake the loop without anybody arming anything.
TEST_F(GuardLoopTest, QuestionOpenedByAnActionIsWatched) {
    Open();
    ASSERT_TRUE(loop->Start());
    net.holdQuestions = true;
    statuses.clear();
    EXPECT_TRUE(loop->Lift().Done());
    EXPECT_TRUE(loop->Protect().Done());
    ASSERT_NE(loop->Keeper().Question(), nullptr);
    EXPECT_EQ(statuses.size(), 2u) << "each action publishes the state";
    EXPECT_FALSE(Readable(loop->Fd()));

    Signal(net.open->Fd());
    ASSERT_TRUE(WaitReadable(loop->Fd()));
    loop->Serve();
    EXPECT_THAT(log, Contains("answers"));
    EXPECT_EQ(loop->Keeper().Question(), nullptr);
    EXPECT_EQ(loop->Keeper().State(), ProtectionState::Bound);
    EXPECT_EQ(statuses.back().state, "bound");
    EXPECT_FALSE(Readable(loop->Fd()));
}

// A gateway that never answers: the question's deadline wakes the loop.
TEST_F(GuardLoopTest, QuestionDeadlineWakesTheLoop) {
    Open();
    net.holdQuestions = true;
    net.deadline = ArpClock::now() + 20ms;
    ASSERT_FALSE(loop->Start());
    ASSERT_TRUE(WaitReadable(loop->Fd()));
    loop->Serve();
    EXPECT_THAT(log, Contains("time up"));
}

// A broken event source is dropped at once (it stays readable, and would
// wake the loop for ever); the tick keeps the pin meanwhile and opens the
// source afresh.
TEST_F(GuardLoopTest, LostEventSourceIsDroppedAndOpenedAgainAtTheTick) {
    Open(50ms);
    ASSERT_TRUE(loop->Start());
    events->broken = true;
    events->Push({GatewayGone()});
    loop->Serve();
    EXPECT_THAT(debug, Contains(HasSubstr("Network events lost: recv")));
    EXPECT_FALSE(loop->WatchesEvents());
    EXPECT_FALSE(Readable(loop->Fd())) << "a broken source must not keep the loop awake";

    net.table.clear();  // the pin goes while nobody hears of it
    ASSERT_TRUE(WaitReadable(loop->Fd()));
    loop->Serve();
    EXPECT_THAT(log, Contains("tick"));
    EXPECT_TRUE(Pinned());
    EXPECT_TRUE(loop->WatchesEvents());
    EXPECT_THAT(debug, Contains("Network events are watched again\n"));

    events->Push({GatewayGone()});
    ASSERT_TRUE(Readable(loop->Fd()));
    log.clear();
    loop->Serve();
    EXPECT_THAT(log, ElementsAre("events"));
}

TEST_F(GuardLoopTest, NoEventSourceLeavesTheTickAlone) {
    eventsRefused = true;
    Open();
    ASSERT_TRUE(loop->Start());
    EXPECT_FALSE(loop->WatchesEvents());
    EXPECT_THAT(debug, Contains(HasSubstr("Cannot watch network events (socket")));
    EXPECT_FALSE(Readable(loop->Fd()));
}

// The bus's work left over brings the loop back at once; its deadline too.
TEST_F(GuardLoopTest, BusWorkLeftAndDeadlineWakeTheLoop) {
    Open();
    ASSERT_TRUE(loop->Start());
    FakeBus& bus = OfferBus();
    bus.workLeft = 1;
    bus.Call();
    loop->Serve();
    EXPECT_TRUE(Readable(loop->Fd()));
    loop->Serve();
    EXPECT_FALSE(Readable(loop->Fd()));
    EXPECT_THAT(log, ElementsAre("bus", "bus"));

    bus.deadline = GuardLoop::Clock::now() + 10ms;
    loop->Protect();  // any step re-arms with the bus's deadline
    ASSERT_TRUE(WaitReadable(loop->Fd()));
    loop->Serve();
    EXPECT_THAT(log, ElementsAre("bus", "bus", "bus"));
}

// A call served in the bus's batch acts through the loop, and the state it
// leaves is published on the bus.
TEST_F(GuardLoopTest, BusCallsActAndPublish) {
    Open();
    ASSERT_TRUE(loop->Start());
    FakeBus& bus = OfferBus();
    bus.onProcess = [this] { EXPECT_TRUE(loop->Lift().Done()); };
    bus.Call();
    loop->Serve();
    ASSERT_FALSE(bus.published.empty());
    EXPECT_EQ(bus.published.back().state, "lifted");
    EXPECT_FALSE(Pinned());
}

TEST_F(GuardLoopTest, BusThatIsGoneIsDropped) {
    Open();
    ASSERT_TRUE(loop->Start());
    FakeBus& bus = OfferBus();
    bus.gone = true;
    bus.Call();
    loop->Serve();
    EXPECT_FALSE(loop->OffersBus());
    EXPECT_THAT(debug, Contains(HasSubstr("cannot reach the service any more")));
    EXPECT_FALSE(Readable(loop->Fd()));
}

// The actions' answers name their one reason.
TEST_F(GuardLoopTest, ActionsAnswerWhatHappened) {
    Open();
    ASSERT_TRUE(loop->Start());
    EXPECT_TRUE(loop->Lift().Done());
    EXPECT_TRUE(loop->Protect().Done());
    EXPECT_TRUE(Pinned());
    net.setFailuresLeft = 2;
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    const bus::GuardAnswer refused = loop->Lift();
    EXPECT_EQ(refused.refusal, bus::GuardRefusal::WriteFailed);
    EXPECT_THAT(refused.detail, HasSubstr("RTM_NEWNEIGH"));
    EXPECT_FALSE(GatewayLiftedIn(refused));
    EXPECT_TRUE(Pinned());
}

TEST_F(GuardLoopTest, ProtectWithoutGatewaySaysSo) {
    net.adapters.clear();
    Open();
    EXPECT_FALSE(loop->Start());
    EXPECT_EQ(loop->Protect().refusal, bus::GuardRefusal::NoGateway);
    EXPECT_EQ(loop->Clear().refusal, bus::GuardRefusal::NoGateway);
    EXPECT_TRUE(loop->Lift().Done()) << "nothing pinned, and the protection off as asked";
}

TEST_F(GuardLoopTest, StopLiftsAndPublishes) {
    Open();
    ASSERT_TRUE(loop->Start());
    statuses.clear();
    loop->Stop();
    EXPECT_FALSE(Pinned());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses.back().state, "lifted");
}

}  // namespace
}  // namespace wardlyn

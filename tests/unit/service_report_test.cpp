// What the service tells systemd, the journal and the metrics collector.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "app/metrics_file.h"
#include "app/protection_events.h"
#include "app/service_reporter.h"
#include "platform/posix/unique_fd.h"
#include "platform/service_notify.h"
#include "tests/fakes/fake_ip_helper.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using wardlyn::testing::ReadFile;

// A notification socket like the one systemd gives a Type=notify service.
class NotifySocketTest : public ::testing::Test {
protected:
    // Binds the socket before NOTIFY_SOCKET is exported, so whatever the code under test sends is
    // queued here at once and no reader has to run beside it. A failed ASSERT in SetUp keeps the
    // test body from running.
    void SetUp() override {
        // A datagram socket keeps message boundaries: one notification sent is one recv, never two
        // run together.
        m_socket = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(m_socket.Valid());
        // An abstract address: nothing in the file system to clean up.
        const std::string name = "wardlyn-notify-test-" + std::to_string(::getpid());
        // The zeroes matter: a zero first byte in sun_path is what makes the address abstract on
        // Linux.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies to index 1 to leave that zero byte in place. The name is 20 characters and the
        // process id, far below the room in sun_path.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // In an abstract address each byte within the length belongs to the name. Passing sizeof
        // address would bind a longer name padded with zeroes, and a sender using the plain name
        // would not find it. With process id 1234 the length is the path's offset + 1 + 24.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        ASSERT_EQ(::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        ::setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
    }
    // The environment belongs to the whole process, so a variable left behind would send later
    // tests' notifications to a socket that is gone.
    void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }

    // Takes the oldest queued notification, one for each call. MSG_DONTWAIT makes an empty queue
    // fail at once instead of blocking, and that failure becomes an empty string, which tests read
    // as "nothing was sent". A message over 512 bytes would be cut.
    std::string Received() {
        char buffer[512];
        const ssize_t got = ::recv(m_socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

    UniqueFd m_socket;
};

// The protocol separates assignments by line ends, so a line end inside the text would start a new
// assignment. The status has to stop at the first one.
TEST_F(NotifySocketTest, ReadySaysWhyInOneStatusLine) {
    NotifyServiceReady("Protecting 192.0.2.1 at 02:00:5e:00:00:01\nsecond line");
    EXPECT_EQ(Received(), "READY=1\nSTATUS=Protecting 192.0.2.1 at 02:00:5e:00:00:01");
}

TEST_F(NotifySocketTest, StatusAloneIsNoReadiness) {
    NotifyServiceStatus("Unprotected: the gateway does not answer");
    // Compares the whole datagram, so a stray READY=1 before or after the status fails too.
    EXPECT_EQ(Received(), "STATUS=Unprotected: the gateway does not answer");
}

TEST(NotifyWithoutSocketTest, DoesNothing) {
    ::unsetenv("NOTIFY_SOCKET");
    NotifyServiceReady("ready");  // must neither fail nor block
}

// Sets just some of the event's fields; those left at their defaults must not show up in the
// journal at all.
TEST(ProtectionEventTest, CarriesTheFieldsThatAreKnown) {
    ProtectionEvent event;
    event.kind = ProtectionEventKind::Contested;
    // The line end is there on purpose: the MESSAGE field below is expected without it.
    event.message = "Contested: two MACs answer\n";
    event.gatewayIp = "192.0.2.1";
    // As the program writes MACs; the journal's fields take colons.
    event.otherMacs = {"02-00-5e-00-00-01", "02-00-5e-00-00-66"};
    const JournalFields fields = ProtectionEventFields(event, "eth0");
    // Contains with a plain string compares whole elements, so a field with the line end still on
    // it would not match.
    EXPECT_THAT(fields, Contains("MESSAGE=Contested: two MACs answer"));
    // Written out instead of asked from ProtectionEventMessageId, so that a changed id fails here.
    // Journal filters that people have saved depend on it staying the same.
    EXPECT_THAT(fields, Contains("MESSAGE_ID=675ef501f9864b8095e001c4c66ac0cd"));
    // Level 4 is "warning" in syslog's scale.
    EXPECT_THAT(fields, Contains("PRIORITY=4"));
    EXPECT_THAT(fields, Contains("GATEWAY_IP=192.0.2.1"));
    EXPECT_THAT(fields, Contains("INTERFACE=eth0"));
    // Several MACs share one field, parted by a blank and in the order of otherMacs, with the
    // dashes turned into colons.
    EXPECT_THAT(fields, Contains("OTHER_MACS=02:00:5e:00:00:01 02:00:5e:00:00:66"));
    for (const std::string& field : fields) EXPECT_THAT(field, Not(HasSubstr("PREVIOUS_")));
    // No empty field: a pipeline can tell "unknown" from "empty".
    for (const std::string& field : fields) EXPECT_THAT(field, Not(HasSubstr("GATEWAY_MAC")));
}

TEST(ProtectionEventTest, EveryKindHasItsOwnMessageId) {
    const ProtectionEventKind kinds[] = {
        ProtectionEventKind::Pinned,
        ProtectionEventKind::Repinned,
        ProtectionEventKind::Lifted,
        ProtectionEventKind::Contested,
        ProtectionEventKind::GatewayChanged,
        ProtectionEventKind::ForgedAnswers,
        ProtectionEventKind::Unprotected,
        ProtectionEventKind::LinkRepinned,
        ProtectionEventKind::WaitingForNetwork,
        ProtectionEventKind::IdentityConflict,
        ProtectionEventKind::Settled,
        ProtectionEventKind::RedirectsRefused,
    };
    std::set<std::string> ids;
    for (const ProtectionEventKind kind : kinds) {
        const std::string id = ProtectionEventMessageId(kind);
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), std::size(kinds));
}

TEST(MetricsTextTest, StateAndCountersInExpositionFormat) {
    const ProtectionMetrics metrics{.state = "bound",
                                    .gatewayIp = "192.0.2.1",
                                    .gatewayMac = "02:00:5e:00:00:01",
                                    .interfaceName = "eth\"0",
                                    .repins = 3,
                                    .forgedAnswers = 1200,
                                    .contests = 1,
                                    .stateChangeUnixSeconds = 1765000000,
                                    .pinned = true};
    const std::string text = MetricsText(metrics);
    EXPECT_THAT(text, HasSubstr("# TYPE wardlyn_protected gauge\nwardlyn_protected 1\n"));
    EXPECT_THAT(text,
                HasSubstr("wardlyn_gateway_info{gateway=\"192.0.2.1\",mac=\"02:00:5e:00:00:01\","
                          "interface=\"eth\\\"0\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"bound\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"contested\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"conflict\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("# TYPE wardlyn_claimants gauge\nwardlyn_claimants 0\n"));
    EXPECT_THAT(text, HasSubstr("# TYPE wardlyn_forged_answers_total counter\n"
                                "wardlyn_forged_answers_total 1200\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_repins_total 3\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state_change_timestamp_seconds 1765000000\n"));
}

// Protected is the pin held, whatever the state's name: a contest that
// keeps the earlier pin is protected, one without a pin is not.
TEST(MetricsTextTest, ProtectedWhileThePinIsHeld) {
    // Starts from the defaults, with no pin and no gateway address, then changes one field at a
    // time so that each result has one cause.
    ProtectionMetrics metrics;
    metrics.state = "contested";
    EXPECT_THAT(MetricsText(metrics), HasSubstr("wardlyn_protected 0\n"));
    // Without a gateway address the info line is left out altogether instead of carrying empty
    // labels.
    EXPECT_THAT(MetricsText(metrics), Not(HasSubstr("wardlyn_gateway_info"))) << "no gateway";
    metrics.pinned = true;
    // The state is still "contested"; pinned alone has moved the value from 0 to 1.
    EXPECT_THAT(MetricsText(metrics), HasSubstr("wardlyn_protected 1\n"));
}

class MetricsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path is taken to mean that the folder could not be made. Going on would put the
        // files directly under the root folder.
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path().string();
        m_path = m_folder + "/wardlyn.prom";
    }

    // A member of the fixture, so each test gets a folder of its own and no test sees another's
    // leftovers.
    wardlyn::testing::TempFolder m_temp{"wardlyn-metrics"};
    std::string m_folder;
    std::string m_path;
};

TEST_F(MetricsFileTest, ReplacesTheFileWholeAndReadableByTheCollector) {
    ASSERT_TRUE(ReplaceMetricsFile(m_path, "old\n"));
    // The second call meets an existing file, which covers replacing as well as creating.
    ASSERT_TRUE(ReplaceMetricsFile(m_path, "new\n"));
    EXPECT_EQ(ReadFile(m_path), "new\n");
    struct stat info {};
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode. 0644 lets the owner write and others read,
    // which a collector running as another user needs.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // The side file must be gone after a success, or a collector scanning the folder could come
    // across it.
    EXPECT_FALSE(std::filesystem::exists(m_path + ".new"));
}

TEST_F(MetricsFileTest, LeftoverOfADeadWriteIsNoObstacle) {
    // The unnamed stream is destroyed at the end of this statement, which closes the file, so
    // "half" is on disk before the next call.
    std::ofstream(m_path + ".new") << "half";
    ASSERT_TRUE(ReplaceMetricsFile(m_path, "whole\n"));
    EXPECT_EQ(ReadFile(m_path), "whole\n");
}

TEST_F(MetricsFileTest, ALinkPlantedAtTheNewNameIsNotFollowed) {
    const std::string victim = m_folder + "/victim";
    std::ofstream(victim) << "keep";
    // A link at the new name, left or planted, is removed, never written through.
    std::filesystem::create_symlink(victim, m_path + ".new");
    (void)ReplaceMetricsFile(m_path, "metrics\n");
    // The call's result is ignored because the test accepts either outcome. What counts is the
    // link's target: had the link been followed, it would now hold "metrics".
    EXPECT_EQ(ReadFile(victim), "keep");
}

TEST_F(MetricsFileTest, MissingFolderKeepsNothingHalfDone) {
    const auto replaced = ReplaceMetricsFile(m_folder + "/missing/wardlyn.prom", "x\n");
    ASSERT_FALSE(replaced);
    // The error names the side file and not the final path, so the failure came before the final
    // name was touched.
    EXPECT_THAT(replaced.error().Describe(), HasSubstr("missing/wardlyn.prom.new"));
}

// The headless mode's reporter on the test network: the status line and the
// metrics follow the keeper, and counters count.
TEST_F(NotifySocketTest, ReporterFollowsTheKeeper) {
    wardlyn::testing::FakeIpHelper net;
    net.SetUpPcWithGateway();
    GatewayGuard guard(net, [](const char*) {});
    ProtectionKeeper keeper(guard, [](const char*) {});
    const std::string folder =
        ::testing::TempDir() + "wardlyn-reporter-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string metrics = folder + "/wardlyn.prom";
    ServiceReporter reporter(
        metrics, false, [](const char*) {}, [] { return std::time_t{1765000000}; });
    keeper.SetEventSink(
        [&reporter](const ProtectionEvent& event) { return reporter.OnEvent(event); });

    keeper.Start();
    reporter.Update(keeper, guard);
    // MACs with colons, as in the journal's fields and the metrics.
    EXPECT_EQ(Received(), "STATUS=bound: 192.0.2.1 pinned to 02:00:5e:00:02:01");
    std::string text = ReadFile(metrics);
    EXPECT_THAT(text, HasSubstr("wardlyn_protected 1\n"));
    EXPECT_THAT(text,
                HasSubstr("wardlyn_gateway_info{gateway=\"192.0.2.1\",mac=\"02:00:5e:00:02:01\""));
    EXPECT_THAT(text, HasSubstr("wardlyn_last_check_timestamp_seconds 1765000000\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"bound\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state_change_timestamp_seconds 1765000000\n"));

    // Nothing changed: nothing is sent or written again.
    reporter.Update(keeper, guard);
    EXPECT_EQ(Received(), "");

    net.table.clear();
    keeper.Tick();
    reporter.Update(keeper, guard);
    EXPECT_THAT(ReadFile(metrics), HasSubstr("wardlyn_repins_total 1\n"));

    ASSERT_TRUE(IsLifted(keeper.Lift()));
    reporter.Update(keeper, guard);
    text = ReadFile(metrics);
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"lifted\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_protected 0\n"));
    EXPECT_THAT(text, HasSubstr("mac=\"\"")) << "no MAC without a pin";
    std::filesystem::remove_all(folder);
}

// A stopped service's file stays and says so: node_exporter reads it
// without a scrape error, and an alert tells "stopped" from "unprotected".
TEST_F(NotifySocketTest, AStoppedServiceLeavesAFileThatSaysSo) {
    wardlyn::testing::FakeIpHelper net;
    net.SetUpPcWithGateway();
    GatewayGuard guard(net, [](const char*) {});
    ProtectionKeeper keeper(guard, [](const char*) {});
    wardlyn::testing::TempFolder temp("wardlyn-stopped");
    const std::string metrics = temp.Path().string() + "/wardlyn.prom";
    std::time_t now = 1765000000;
    {
        ServiceReporter reporter(
            metrics, false, [](const char*) {}, [&now] { return now; });
        keeper.Start();
        reporter.Update(keeper, guard);
        net.table.clear();
        keeper.Tick();
        reporter.Update(keeper, guard);
        EXPECT_THAT(ReadFile(metrics), HasSubstr("wardlyn_up 1\n"));
        now += 60;
    }
    const std::string text = ReadFile(metrics);
    EXPECT_THAT(text, HasSubstr("# TYPE wardlyn_up gauge\nwardlyn_up 0\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"stopped\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"bound\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_protected 0\n"));
    EXPECT_THAT(text, Not(HasSubstr("wardlyn_gateway_info"))) << "no gateway is guarded";
    // Counters keep their values across the stop; the last check does not move.
    EXPECT_THAT(text, HasSubstr("wardlyn_repins_total 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_last_check_timestamp_seconds 1765000000\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state_change_timestamp_seconds 1765000060\n"));
}

// The file the package's tmpfiles.d makes at boot, before any service
// wrote, says what a stopped service's file says of wardlyn_up, in the same
// words: the collector sees one family whoever wrote it.
TEST(MetricsTextTest, TheBootsFileSpeaksAsAStoppedService) {
    std::string line;
    std::istringstream lines(ReadFile(WARDLYN_SOURCE_DIR "/packaging/wardlyn.tmpfiles"));
    for (std::string next; std::getline(lines, next);) {
        if (next.starts_with("f /run/wardlyn/wardlyn.prom ")) line = next;
    }
    ASSERT_FALSE(line.empty()) << "no file line in the tmpfiles.d";
    // The seventh field, the argument, runs to the end of the line.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6; ++i) fields >> field;
    std::string argument;
    std::getline(fields >> std::ws, argument);
    std::string written;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '\\' && i + 1 < argument.size() && argument[i + 1] == 'n') {
            written += '\n';
            ++i;
        } else {
            written += argument[i];
        }
    }
    ProtectionMetrics stopped;
    stopped.up = false;
    stopped.state = "stopped";
    EXPECT_THAT(MetricsText(stopped), HasSubstr(written));
    EXPECT_THAT(written, HasSubstr("wardlyn_up 0\n"));
}

TEST(MetricsTextTest, TellsWhichBuildRuns) {
    const std::string text = MetricsText(ProtectionMetrics{});
    EXPECT_THAT(text, HasSubstr("# TYPE wardlyn_build_info gauge\nwardlyn_build_info{version=\"" +
                                std::string(WARDLYN_PROJECT_VERSION) + "\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_up 1\n"));
}

TEST(WithColonMacsTest, RewritesOnlyWholeMacs) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"bound: 192.0.2.1 pinned to 02-00-5e-00-02-01",
         "bound: 192.0.2.1 pinned to 02:00:5e:00:02:01"},
        {"claimed by 02-00-5e-00-02-01, 02-AA-5E-00-02-66; nothing pinned",
         "claimed by 02:00:5e:00:02:01, 02:AA:5E:00:02:66; nothing pinned"},
        {"02-00-5e-00-02-01", "02:00:5e:00:02:01"},
        // Not a MAC: too long, too short, or part of a longer run.
        {"id 02-00-5e-00-02-01-07", "id 02-00-5e-00-02-01-07"},
        {"x 02-00-5e-00-02", "x 02-00-5e-00-02"},
        {"ab02-00-5e-00-02-01", "ab02-00-5e-00-02-01"},
        {"unbound (no gateway)", "unbound (no gateway)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WithColonMacs(c.text), c.expected) << c.text;
}

// Under systemd the lines that only say the program runs go to the journal
// at debug priority (the "<7>" prefix); the others, and every line outside
// the journal, go as they are.
TEST(ServiceDebugSinkTest, ChatterIsDebugInTheJournalOnly) {
    const struct {
        bool journal;
        const char* line;
        const char* written;
    } cases[] = {
        {true, "Init Wardlyn!\n", "<7>Init Wardlyn!\n"},
        {true, "Protect your computer!\n", "<7>Protect your computer!\n"},
        {true, "Cannot write the metrics file: x\n", "Cannot write the metrics file: x\n"},
        {true, "Protect your computer! again\n", "Protect your computer! again\n"},
        {false, "Init Wardlyn!\n", "Init Wardlyn!\n"},
        {false, "Protect your computer!\n", "Protect your computer!\n"},
    };
    for (const auto& c : cases) {
        const auto sink = ServiceDebugSink(c.journal);
        ::testing::internal::CaptureStderr();
        sink(c.line);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written) << c.line;
    }
}

// What the bus publishes: the state, the gateway and its pinned MAC as
// machines write it, and for a contested gateway every MAC that claims it.
TEST(StatusOfTest, TellsTheStateAndWhoClaimsTheGateway) {
    wardlyn::testing::FakeIpHelper net;
    net.SetUpPcWithGateway();
    GatewayGuard guard(net, [](const char*) {});
    ProtectionKeeper keeper(guard, [](const char*) {});
    keeper.Start();
    bus::GuardStatus status = StatusOf(keeper, guard);
    EXPECT_EQ(status.state, "bound");
    EXPECT_EQ(status.gateway, "192.0.2.1");
    EXPECT_EQ(status.gatewayMac, "02:00:5e:00:02:01");
    EXPECT_THAT(status.description, HasSubstr("pinned to"));
    EXPECT_TRUE(status.contenders.empty());

    ASSERT_TRUE(IsLifted(keeper.Lift()));
    net.Answer("192.0.2.1", wardlyn::testing::kGatewayMac, {wardlyn::testing::kAttackerMac});
    keeper.Protect();
    status = StatusOf(keeper, guard);
    EXPECT_EQ(status.state, "contested");
    EXPECT_EQ(status.gatewayMac.empty(), !keeper.HoldsPin());
    EXPECT_THAT(status.contenders,
                ::testing::UnorderedElementsAre("02:00:5e:00:02:01", "02:ba:d0:ba:d0:66"));
    // The same MACs as claimants, in the keeper's order, with what each did.
    const std::vector<std::string> withOthers{"answered-with-others"};
    const std::vector<std::string> pinnedToo{"pinned", "answered-with-others"};
    using Claimant = bus::GuardStatus::Claimant;
    EXPECT_THAT(status.claimants,
                ::testing::ElementsAre(
                    Claimant{"02:00:5e:00:02:01", "", keeper.HoldsPin() ? pinnedToo : withOthers},
                    Claimant{"02:ba:d0:ba:d0:66", "", withOthers}));
}

constexpr MacAddress kMakersMac{0x00, 0x1B, 0x21, 0x12, 0x34, 0x56};

std::string FakeMaker(const MacAddress& mac) {
    return mac[0] == 0x00 && mac[1] == 0x1B && mac[2] == 0x21 ? "Intel Corporate" : "";
}

// A gateway whose identity is in doubt, told everywhere the service tells
// things: the status line, the journal's own kind with each claimant's MAC
// and maker, the bus's claimants, the metrics' state and count.
TEST_F(NotifySocketTest, AConflictIsToldEverywhere) {
    wardlyn::testing::FakeIpHelper net;
    net.SetUpPcWithGateway();
    GatewayGuard guard(net, [](const char*) {});
    ProtectionKeeper keeper(guard, [](const char*) {});
    keeper.SetMakers(FakeMaker);
    const wardlyn::testing::TempFolder folder("wardlyn-reporter");
    ASSERT_FALSE(folder.Path().empty());
    const std::string metrics = (folder.Path() / "wardlyn.prom").string();
    ServiceReporter reporter(
        metrics, false, [](const char*) {}, [] { return std::time_t{1765000000}; });
    std::vector<ProtectionEvent> told;
    keeper.SetEventSink([&](const ProtectionEvent& event) {
        told.push_back(event);
        return reporter.OnEvent(event);
    });
    ASSERT_EQ(keeper.Start(), ProtectionState::Bound);
    reporter.Update(keeper, guard);
    EXPECT_THAT(ReadFile(metrics), HasSubstr("wardlyn_claimants 0\n"));
    (void)Received();
    told.clear();

    keeper.EnterConflict(
        {{wardlyn::testing::kGatewayMac, Evidence::Pinned | Evidence::AnswersProbes},
         {kMakersMac, Evidence::Announced | Evidence::AnsweredAlone}},
        "");
    reporter.Update(keeper, guard);
    const std::string line =
        "conflict: 192.0.2.1 is claimed by 02:00:5e:00:02:01 (pinned, answers-probes; locally "
        "administered) and 00:1b:21:12:34:56 (announced, answered-alone; maker Intel Corporate); "
        "a person must choose: wardlyn --trust 192.0.2.1=MAC";
    EXPECT_EQ(Received(), "STATUS=" + line);

    ASSERT_EQ(told.size(), 1u);
    const JournalFields fields = ProtectionEventFields(told[0], "eth2");
    EXPECT_THAT(fields, Contains("MESSAGE=Wardlyn: " + line));
    EXPECT_THAT(fields, Contains(std::string("MESSAGE_ID=") +
                                 ProtectionEventMessageId(ProtectionEventKind::IdentityConflict)));
    EXPECT_THAT(fields, Contains("PRIORITY=4"));
    EXPECT_THAT(fields, Contains("GATEWAY_MAC=02:00:5e:00:02:01"));
    EXPECT_THAT(fields, Contains("OTHER_MACS=02:00:5e:00:02:01 00:1b:21:12:34:56"));
    EXPECT_THAT(fields, Contains("CLAIMANT_1_MAC=02:00:5e:00:02:01"));
    EXPECT_THAT(fields, Contains("CLAIMANT_1_EVIDENCE=pinned,answers-probes"));
    EXPECT_THAT(fields, Contains("CLAIMANT_2_MAC=00:1b:21:12:34:56"));
    EXPECT_THAT(fields, Contains("CLAIMANT_2_MAKER=Intel Corporate"));
    EXPECT_THAT(fields, Contains("CLAIMANT_2_EVIDENCE=announced,answered-alone"));
    // No maker is known for a locally administered MAC: no empty field.
    for (const std::string& field : fields) EXPECT_FALSE(field.starts_with("CLAIMANT_1_MAKER"));

    const bus::GuardStatus status = StatusOf(keeper, guard);
    EXPECT_EQ(status.state, "conflict");
    EXPECT_EQ(status.description, line);
    EXPECT_EQ(status.gatewayMac, "02:00:5e:00:02:01");  // the pin stays
    using Claimant = bus::GuardStatus::Claimant;
    EXPECT_THAT(
        status.claimants,
        ::testing::ElementsAre(
            Claimant{"02:00:5e:00:02:01", "", {"pinned", "answers-probes"}},
            Claimant{"00:1b:21:12:34:56", "Intel Corporate", {"announced", "answered-alone"}}));

    const std::string text = ReadFile(metrics);
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"conflict\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_state{state=\"bound\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_claimants 2\n"));
    EXPECT_THAT(text, HasSubstr("wardlyn_protected 1\n"));

    // Settled (here: lifted), the claimants are gone from every report.
    ASSERT_TRUE(IsLifted(keeper.Lift()));
    reporter.Update(keeper, guard);
    EXPECT_THAT(ReadFile(metrics), HasSubstr("wardlyn_claimants 0\n"));
    EXPECT_TRUE(StatusOf(keeper, guard).claimants.empty());
}

// Each claimant has fields of its own, a bounded number of them.
TEST(ProtectionEventTest, ClaimantFieldsAreBounded) {
    ProtectionEvent event;
    event.kind = ProtectionEventKind::IdentityConflict;
    event.message = "conflict";
    for (int i = 0; i < 40; ++i) {
        event.claimants.push_back(
            {"02-00-5e-00-02-" + std::to_string(10 + i), "Maker, Inc.", {"announced"}});
    }
    const JournalFields fields = ProtectionEventFields(event, "");
    const auto claimantFields = std::count_if(
        fields.begin(), fields.end(), [](const auto& f) { return f.starts_with("CLAIMANT_"); });
    EXPECT_EQ(claimantFields, static_cast<std::ptrdiff_t>(3 * kClaimantFields));
    EXPECT_THAT(fields, Contains("CLAIMANT_1_MAKER=Maker, Inc."));
    EXPECT_THAT(fields, Contains("CLAIMANT_8_MAC=02:00:5e:00:02:17"));
}

// ---- what every report says after each step of a day on the network ----------

constexpr MacAddress kNewRouterMac{0x02, 0x00, 0x5E, 0x00, 0x02, 0xFE};

// An event the step must report: its kind, and fields it must carry.
struct ExpectedEvent {
    ProtectionEventKind kind;
    // Whole "NAME=value" strings; each must equal one of the journal's fields.
    std::vector<std::string> fields;
    std::vector<std::string> absentFields;  // field names it must not carry
};

// One step of the sequence below: what happens on the network, and what the reports must then say.
struct SequenceStep {
    const char* name;
    // Changes the fake network first and then tells the keeper, in the order a real change and its
    // event would arrive.
    std::function<void(wardlyn::testing::FakeIpHelper&, ProtectionKeeper&)> act;
    // Compared as a prefix, so "unbound (no answer" leaves the rest of the text open.
    const char* status;  // the status line systemd holds afterwards
    std::vector<ExpectedEvent> events;
    // Searched for as substrings, so a part of a line such as mac="" is enough.
    std::vector<std::string> metrics;  // lines of the metrics file
};

// Sets the kind alone: the event says that routes changed, and the new gateway has to be looked up
// in the fake network.
NetworkEvent RouteEvent() {
    NetworkEvent event;
    event.kind = NetworkEvent::Kind::Route;
    return event;
}

// Start, a replug while an attacker answers alone, the route moving to a
// replaced router, then to a gateway that does not answer: after each, the
// state line, the journal's fields and the metrics describe one host as it
// is, and a new pair pinned is always a pinned entry.
TEST_F(NotifySocketTest, EveryReportTellsTheTruthAfterEachStep) {
    using wardlyn::testing::kAttackerMac;
    using wardlyn::testing::kGatewayMac;
    wardlyn::testing::FakeIpHelper net;
    net.SetUpPcWithGateway();
    GatewayGuard guard(net, [](const char*) {});
    ProtectionKeeper keeper(guard, [](const char*) {});
    wardlyn::testing::TempFolder folder("wardlyn-sequence");
    const std::string metrics = folder.Path().string() + "/wardlyn.prom";
    ServiceReporter reporter(
        metrics, false, [](const char*) {}, [] { return std::time_t{1765000000}; });
    std::vector<ProtectionEvent> told;
    keeper.SetEventSink([&](const ProtectionEvent& event) {
        told.push_back(event);
        return reporter.OnEvent(event);
    });

    const std::vector<SequenceStep> steps = {
        {"Start",
         [](auto&, ProtectionKeeper& k) { k.Start(); },
         "bound: 192.0.2.1 pinned to 02-00-5e-00-02-01",
         {{ProtectionEventKind::Pinned,
           {"GATEWAY_IP=192.0.2.1", "GATEWAY_MAC=02:00:5e:00:02:01"},
           {"PREVIOUS_GATEWAY_IP"}}},
         {"wardlyn_protected 1", "mac=\"02:00:5e:00:02:01\"", "wardlyn_state{state=\"bound\"} 1"}},
        {"ReplugUnderAttack",
         [](wardlyn::testing::FakeIpHelper& n, ProtectionKeeper& k) {
             n.table.clear();
             n.adapters = {{7, "eth7", {"192.0.2.1"}}};
             n.addresses = {{InetAddr("192.0.2.10"), 7}};
             n.Answer("192.0.2.1", kAttackerMac);  // alone, before the gateway
             NetworkEvent gone;
             gone.kind = NetworkEvent::Kind::LinkGone;
             NetworkEvent up;
             up.kind = NetworkEvent::Kind::Link;
             up.ifIndex = 7;
             up.up = true;
             const std::vector<NetworkEvent> batch{gone, up, RouteEvent()};
             k.OnEvents(batch);
         },
         "bound: 192.0.2.1 pinned to 02-00-5e-00-02-01",
         {{ProtectionEventKind::LinkRepinned, {}, {}},
          {ProtectionEventKind::Contested, {"OTHER_MACS=02:ba:d0:ba:d0:66"}, {}}},
         {"wardlyn_protected 1", "mac=\"02:00:5e:00:02:01\"", "wardlyn_link_repins_total 1",
          "wardlyn_repins_total 0"}},
        {"RouteMovesToAReplacedRouter",
         [](wardlyn::testing::FakeIpHelper& n, ProtectionKeeper& k) {
             n.adapters = {{7, "eth7", {"192.0.2.66"}}};
             n.Answer("192.0.2.66", kNewRouterMac);
             const std::vector<NetworkEvent> batch{RouteEvent()};
             k.OnEvents(batch);
         },
         "bound: 192.0.2.66 pinned to 02-00-5e-00-02-fe",
         {{ProtectionEventKind::GatewayChanged,
           {"PREVIOUS_GATEWAY_IP=192.0.2.1", "PREVIOUS_GATEWAY_MAC=02:00:5e:00:02:01"},
           {}},
          {ProtectionEventKind::Pinned,
           {"GATEWAY_IP=192.0.2.66", "GATEWAY_MAC=02:00:5e:00:02:fe"},
           {}}},
         {"wardlyn_protected 1", "gateway=\"192.0.2.66\",mac=\"02:00:5e:00:02:fe\""}},
        {"RouteMovesToASilentGateway",
         [](wardlyn::testing::FakeIpHelper& n, ProtectionKeeper& k) {
             n.adapters = {{7, "eth7", {"192.0.2.77"}}};
             const std::vector<NetworkEvent> batch{RouteEvent()};
             k.OnEvents(batch);
         },
         "unbound (no answer",
         {{ProtectionEventKind::GatewayChanged,
           {"PREVIOUS_GATEWAY_IP=192.0.2.66", "PREVIOUS_GATEWAY_MAC=02:00:5e:00:02:fe"},
           {}},
          {ProtectionEventKind::Unprotected, {"GATEWAY_IP=192.0.2.77"}, {"GATEWAY_MAC"}}},
         {"wardlyn_protected 0", "gateway=\"192.0.2.77\",mac=\"\"",
          "wardlyn_state{state=\"unbound\"} 1"}},
    };

    std::string held;
    for (const SequenceStep& step : steps) {
        SCOPED_TRACE(step.name);
        told.clear();
        step.act(net, keeper);
        reporter.Update(keeper, guard);
        EXPECT_THAT(keeper.Describe(), ::testing::StartsWith(step.status));
        // systemd holds the last status sent; an unchanged one is not sent again.
        // Its MACs have colons, as the journal's fields do.
        if (const std::string sent = Received(); !sent.empty()) held = sent;
        EXPECT_THAT(held, HasSubstr("STATUS=" + WithColonMacs(step.status)));
        for (const ExpectedEvent& expected : step.events) {
            const auto event =
                std::find_if(told.begin(), told.end(),
                             [&](const ProtectionEvent& e) { return e.kind == expected.kind; });
            ASSERT_NE(event, told.end()) << ProtectionEventMessageId(expected.kind);
            const JournalFields fields = ProtectionEventFields(*event, "eth7");
            for (const std::string& field : expected.fields) EXPECT_THAT(fields, Contains(field));
            for (const std::string& name : expected.absentFields) {
                for (const std::string& field : fields) {
                    EXPECT_FALSE(field.starts_with(name + "=")) << field;
                }
            }
        }
        const std::string text = ReadFile(metrics);
        for (const std::string& line : step.metrics) EXPECT_THAT(text, HasSubstr(line)) << text;
    }
}

}  // namespace
}  // namespace wardlyn

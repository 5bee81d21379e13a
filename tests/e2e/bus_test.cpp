// The service's D-Bus API, as the users' windows reach it: the real
// `wardlyn --headless --bus` in the lab's PC namespace on a private system
// bus that loads the package's own bus policy, called with busctl as root
// and as an unprivileged user, and judged by a polkit stand-in with a fixed
// answer. The effect of each call is read from the kernel's table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>

#include "app/dbus_guard_service.h"
#include "platform/mac_maker.h"
#include "tests/fixtures/test_files.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"
#include "tests/tools/private_bus.h"
#include "tests/tools/watchdog_socket.h"

namespace wardlyn {
namespace {

namespace fs = std::filesystem;
using lab::Host;
using lab::WatchdogSocket;
using ::testing::HasSubstr;
using ::testing::Not;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

constexpr const char* kObject =
    "example.tarnbrook.Wardlyn /example/tarnbrook/Wardlyn example.tarnbrook.Wardlyn.Guard";
// A user with no rights of its own, as a desktop user's window has none.
constexpr const char* kAsUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// How many lines of text hold needle.
std::size_t LinesWith(const std::string& text, const std::string& needle) {
    std::size_t lines = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++lines;
    }
    return lines;
}

class BusTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        for (const char* tool : {"dbus-daemon", "busctl", "setpriv"}) {
            if (!lab::RunShell(std::string("command -v ") + tool + " >/dev/null").Succeeded()) {
                GTEST_SKIP() << tool << " is not installed (Debian packages dbus, systemd)";
            }
        }
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        char folder[] = "/tmp/wardlyn-bus-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        // The unprivileged caller must reach the socket inside.
        ::chmod(m_folder.c_str(), 0755);
        auto bus = lab::PrivateSystemBus::Start(m_folder);
        ASSERT_TRUE(bus) << bus.error();
        m_bus.emplace(std::move(*bus));
        m_address = m_bus->Address();
        gatewayMac = m_lab->MacOf(Host::Gateway);
    }

    void TearDown() override {
        m_wardlyn = {};
        m_bus.reset();
        // Only the folder this test made.
        if (m_folder.string().starts_with("/tmp/wardlyn-bus-")) fs::remove_all(m_folder);
    }

    void StartPolkit(const std::vector<std::string>& allowed,
                     std::optional<std::chrono::milliseconds> answerAfter = 0ms) {
        ASSERT_EQ(m_bus->StartPolkit(allowed, answerAfter), "");
    }

    // The service; with watchdog, it notifies there as under systemd. Ready
    // once its state is the one given.
    void StartService(const WatchdogSocket* watchdog = nullptr, const char* state = "bound") {
        std::vector<std::string> words{"env", "DBUS_SYSTEM_BUS_ADDRESS=" + m_address};
        if (watchdog) words.push_back("NOTIFY_SOCKET=" + watchdog->Path().string());
        words.insert(words.end(), {WARDLYN_EXECUTABLE, "--headless", "--bus"});
        m_wardlyn = m_lab->Spawn(Host::Pc, words, ServiceLog().string());
        ASSERT_TRUE(m_wardlyn.Started());
        ASSERT_TRUE(
            WaitFor([&] { return Property("State") == std::string("s \"") + state + "\""; }, 20s))
            << Property("State") << "\n"
            << ReadFile(ServiceLog());
    }

    // busctl against the private bus, as root or as the unprivileged user.
    lab::CommandResult Busctl(const std::string& arguments, bool asUser = false) const {
        return lab::RunShell(std::string(asUser ? kAsUser : "") + "busctl --address=" + m_address +
                             " " + arguments + " 2>&1");
    }
    lab::CommandResult Call(const std::string& method, bool asUser = false) const {
        return Busctl(std::string("call ") + kObject + " " + method, asUser);
    }
    std::string Property(const std::string& name, bool asUser = false) const {
        std::string value =
            Busctl(std::string("get-property ") + kObject + " " + name, asUser).output;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    std::optional<lab::NeighbourEntry> GatewayEntry() const {
        return m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
    }
    bool GatewayPinned() const {
        const auto entry = GatewayEntry();
        return entry && entry->state == "PERMANENT" && entry->mac == gatewayMac;
    }

    // Someone on the PC writes the attacker's MAC into the gateway's entry.
    void TamperWithThePin() const {
        const auto replaced =
            m_lab->RunIn(Host::Pc, std::string("ip neigh replace ") + lab::kGatewayIp + " lladdr " +
                                       m_lab->MacOf(Host::Attacker) + " dev " +
                                       lab::kHostInterface + " nud reachable");
        ASSERT_TRUE(replaced.Succeeded()) << replaced.output;
    }

    fs::path ServiceLog() const { return m_folder / "wardlyn.log"; }
    fs::path PolkitLog() const { return m_bus->PolkitLog(); }

    std::string gatewayMac;
    fs::path m_folder;
    std::string m_address;
    std::optional<lab::PrivateSystemBus> m_bus;
    lab::LabProcess m_wardlyn;
};

// What a window shows comes from the properties: the state, the gateway,
// its MAC and interface; a change is signalled.
TEST_F(BusTest, PublishesTheStateAndSignalsItsChanges) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    EXPECT_EQ(Property("Gateway", true), "s \"192.0.2.1\"");
    EXPECT_EQ(Property("GatewayMac", true), "s \"" + gatewayMac + "\"");
    EXPECT_EQ(Property("Interface", true), "s \"" + std::string(lab::kHostInterface) + "\"");
    EXPECT_THAT(Property("Description", true), HasSubstr("pinned to"));
    EXPECT_EQ(Property("Contenders", true), "as 0");
    EXPECT_EQ(Property("Claimants", true), "a(ssas) 0");

    const lab::LabProcess monitor =
        lab::SpawnHere({"dbus-monitor", "--address", m_address,
                        "type='signal',interface='org.freedesktop.DBus.Properties'"},
                       (m_folder / "monitor.log").string());
    std::this_thread::sleep_for(500ms);  // the monitor's match is in place
    ASSERT_TRUE(Call("Lift").Succeeded());
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string seen = ReadFile(m_folder / "monitor.log");
            return seen.find("PropertiesChanged") != std::string::npos &&
                   seen.find("\"lifted\"") != std::string::npos;
        },
        5s))
        << ReadFile(m_folder / "monitor.log");
}

// "00:1b:21:12:34:56" as bytes.
std::array<std::uint8_t, 6> MacBytes(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        mac[i] = static_cast<std::uint8_t>(std::stoul(text.substr(3 * i, 2), nullptr, 16));
    }
    return mac;
}

// busctl's words for one claimant that answered beside another: its MAC,
// its maker and its one evidence token.
std::string ClaimantWords(const std::string& mac, const std::string& maker) {
    return "\"" + mac + "\" \"" + maker + "\" 1 \"answered-with-others\"";
}

// Two MACs answer one broadcast at once: the gateway is contested, and the
// service publishes both claimants, each with its maker (none for a MAC
// that software made up, as the lab's own are) and what it did; the change
// is signalled.
TEST_F(BusTest, PublishesTheClaimantsOfAContestedGateway) {
    // A maker's prefix, so that the registry is asked about it.
    const std::string claimedMac = "00:1b:21:12:34:56";
    auto attacker = lab::StartFastAttacker(*m_lab, claimedMac);
    ASSERT_TRUE(attacker) << attacker.error();
    const fs::path monitorLog = m_folder / "monitor.log";
    const lab::LabProcess monitor =
        lab::SpawnHere({"dbus-monitor", "--address", m_address,
                        "type='signal',interface='org.freedesktop.DBus.Properties'"},
                       monitorLog.string());
    // The monitor says that it is one before it shows anything.
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(monitorLog).empty(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(StartService(nullptr, "contested"));

    ASSERT_TRUE(IsLocallyAdministered(MacBytes(gatewayMac))) << gatewayMac;
    // The service reads the system's registry, present or not: the maker it
    // names is the one that registry names.
    const std::string maker = MakerOf(MacBytes(claimedMac));
    const std::string claimants = Property("Claimants", /*asUser=*/true);
    EXPECT_THAT(claimants, ::testing::StartsWith("a(ssas) 2 ")) << claimants;
    EXPECT_THAT(claimants, HasSubstr(ClaimantWords(gatewayMac, ""))) << claimants;
    EXPECT_THAT(claimants, HasSubstr(ClaimantWords(claimedMac, maker))) << claimants;
    EXPECT_EQ(Property("GatewayMac"), "s \"\"");
    EXPECT_THAT(ReadFile(monitorLog), HasSubstr("\"Claimants\"")) << ReadFile(monitorLog);

    // The window's client reads the same claimants, in the same order.
    int argc = 1;
    char name[] = "bus_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    {
        const QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromStdString(m_address), "wardlyn-window");
        ASSERT_TRUE(connection.isConnected());
        DBusGuardService window(connection);
        ASSERT_TRUE(window.Present());
        const auto loaded = [&] {
            QCoreApplication::processEvents();
            return window.Status().claimants.size() == 2;
        };
        ASSERT_TRUE(WaitFor(loaded, 5s, 10ms));
        for (const bus::GuardStatus::Claimant& claimant : window.Status().claimants) {
            EXPECT_EQ(claimant.maker, claimant.mac == claimedMac ? maker : "") << claimant.mac;
            EXPECT_THAT(claimant.evidence, ::testing::ElementsAre("answered-with-others"));
            EXPECT_THAT(claimants, HasSubstr(ClaimantWords(claimant.mac, claimant.maker)));
        }
        EXPECT_EQ(window.Status().state, "contested");
    }
    QDBusConnection::disconnectFromBus("wardlyn-window");

    // Protection lifted: no claimants, and that is signalled too.
    const std::size_t before = LinesWith(ReadFile(monitorLog), "\"Claimants\"");
    ASSERT_TRUE(Call("Lift").Succeeded());
    EXPECT_TRUE(WaitFor([&] { return Property("Claimants") == "a(ssas) 0"; }, 5s))
        << Property("Claimants");
    EXPECT_TRUE(
        WaitFor([&] { return LinesWith(ReadFile(monitorLog), "\"Claimants\"") > before; }, 5s))
        << ReadFile(monitorLog);
}

// Root needs nobody's leave: each action reaches the kernel's table.
TEST_F(BusTest, RootActsWithoutAskingPolkit) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    struct Step {
        const char* method;
        const char* state;
        std::function<bool()> done;
    };
    const Step steps[] = {
        {"Lift", "lifted", [&] { return GatewayEntry() && !GatewayPinned(); }},
        {"Protect", "bound", [&] { return GatewayPinned(); }},
        {"Clear", "lifted", [&] { return !GatewayEntry(); }},
        {"Protect", "bound", [&] { return GatewayPinned(); }},
    };
    for (const Step& step : steps) {
        const auto called = Call(step.method);
        EXPECT_TRUE(called.Succeeded()) << step.method << ": " << called.output;
        EXPECT_TRUE(WaitFor(step.done, 5s)) << step.method << "\n" << ReadFile(ServiceLog());
        EXPECT_TRUE(WaitFor(
            [&] { return Property("State") == std::string("s \"") + step.state + "\""; }, 5s))
            << step.method << ": " << Property("State");
    }
}

// A user's call is judged by polkit, about the caller's bus name: what it
// allows is done, what it refuses changes nothing and says so.
TEST_F(BusTest, AUsersCallIsDoneOnlyWhenPolkitAllowsIt) {
    ASSERT_NO_FATAL_FAILURE(StartPolkit({"example.tarnbrook.wardlyn.lift"}));
    ASSERT_NO_FATAL_FAILURE(StartService());
    struct Step {
        const char* method;
        bool allowed;
        std::function<bool()> entryAfter;
    };
    const Step steps[] = {
        {"Clear", false, [&] { return GatewayPinned(); }},
        {"Lift", true, [&] { return GatewayEntry() && !GatewayPinned(); }},
        {"Protect", false, [&] { return GatewayEntry() && !GatewayPinned(); }},
    };
    for (const Step& step : steps) {
        const auto called = Call(step.method, /*asUser=*/true);
        EXPECT_EQ(called.Succeeded(), step.allowed) << step.method << ": " << called.output;
        if (!step.allowed) {
            EXPECT_THAT(called.output, HasSubstr("Access denied")) << step.method;
            EXPECT_THAT(ReadFile(ServiceLog()),
                        HasSubstr(std::string("Refused ") + step.method + " from :1."))
                << step.method;
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(step.entryAfter()) << step.method << "\n" << ReadFile(ServiceLog());
    }
    // polkit was asked about the caller's bus name, with leave to ask the
    // user for a password (busctl allows it), once per call.
    const std::string asked = ReadFile(PolkitLog());
    for (const char* action : {"clear", "lift", "protect"}) {
        EXPECT_THAT(asked, ::testing::ContainsRegex(std::string("example.tarnbrook.wardlyn.") +
                                                    action + " system-bus-name :1\\.[0-9]+ 1\n"))
            << asked;
    }
}

// Without polkit on the bus nobody but root is let through; a user who calls
// in a loop gets every call refused but writes one line, not one a call.
TEST_F(BusTest, WithoutPolkitAUserIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    for (int call = 0; call < 10; ++call) {
        const auto called = Call("Lift", /*asUser=*/true);
        EXPECT_FALSE(called.Succeeded()) << called.output;
        EXPECT_THAT(called.output, HasSubstr("polkit is not on the system bus"));
    }
    const std::string log = ReadFile(ServiceLog());
    EXPECT_THAT(log, HasSubstr("(uid 65534): polkit is not on the system bus"));
    std::size_t lines = 0;
    for (auto at = log.find("Refused Lift"); at != std::string::npos;
         at = log.find("Refused Lift", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_TRUE(GatewayPinned());
}

// A user's window asks, and polkit refuses it in each of its ways: the
// window's client reads each refusal as its named error and tells it in the
// window's words, but a dialog the person cancelled is told nothing. First
// without polkit on the bus, then with polkit refusing Protect, finding no
// agent to ask for Lift's password and seeing Clear's dialog cancelled.
// Nothing is done.
TEST_F(BusTest, PolkitsRefusalsReachTheWindowAsNamedErrors) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    const auto ask = [&](const char* method) {
        return lab::RunShell(std::string(kAsUser) + "env DBUS_SYSTEM_BUS_ADDRESS=" + m_address +
                             " QT_QPA_PLATFORM=offscreen " WARDLYN_WINDOW_ASK " " + method +
                             " 2>&1")
            .output;
    };
    struct Row {
        const char* method;
        const char* answer;
        const char* words;  // in the window's box; "none": no box
    };
    const std::string noPolkit = ask("Lift");
    EXPECT_THAT(noPolkit, HasSubstr("answer example.tarnbrook.Wardlyn.Error.PolkitMissing\n"));
    EXPECT_THAT(noPolkit, HasSubstr("polkitd"));

    ASSERT_NO_FATAL_FAILURE(StartPolkit(
        {"example.tarnbrook.wardlyn.lift=challenge", "example.tarnbrook.wardlyn.clear=dismissed"}));
    const Row rows[] = {
        {"Protect", "org.freedesktop.DBus.Error.AccessDenied", "密码不对"},
        {"Lift", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", "认证代理"},
        {"Clear", "example.tarnbrook.Wardlyn.Error.Dismissed", "none"},
    };
    for (const Row& row : rows) {
        const std::string said = ask(row.method);
        EXPECT_THAT(said, HasSubstr(std::string("answer ") + row.answer + "\n")) << row.method;
        EXPECT_THAT(said, HasSubstr(std::string("words ") +
                                    (std::string(row.words) == "none" ? "none\n" : "")))
            << row.method;
        EXPECT_THAT(said, HasSubstr(row.words)) << row.method;
        EXPECT_THAT(said, Not(HasSubstr("not authorised"))) << row.method;
    }
    // The window let polkit ask for a password, once per call.
    EXPECT_THAT(ReadFile(PolkitLog()),
                ::testing::ContainsRegex("example.tarnbrook.wardlyn.lift system-bus-name "
                                         ":1\\.[0-9]+ 1\n"));
    EXPECT_TRUE(GatewayPinned()) << ReadFile(ServiceLog());
    EXPECT_THAT(ReadFile(ServiceLog()),
                HasSubstr("(uid 65534): not authorised: the password dialog was dismissed"));
}

// A user with no rights floods the service: eight connections, each with as
// many Lift calls in flight as the bus lets it have, while polkit never
// answers. The protection comes first: a tampered pin is written back
// every time, the loop keeps ticking (the watchdog is told), root's call is
// still served, and the flood is told in one line.
TEST_F(BusTest, AUsersFloodOfCallsNeitherStallsThePinNorTheWatchdog) {
    WatchdogSocket watchdog(m_folder / "notify");
    ASSERT_TRUE(watchdog.Bound());
    ASSERT_NO_FATAL_FAILURE(StartPolkit({}, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(StartService(&watchdog));
    const fs::path floodLog = m_folder / "flood.log";
    const lab::LabProcess flood = m_bus->StartFlood({}, floodLog);
    // Under way: every connection is up and polkit has been asked.
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadFile(floodLog).find("connected 8") != std::string::npos &&
                   LinesWith(ReadFile(PolkitLog()), "example.tarnbrook.wardlyn.lift") > 0;
        },
        10s))
        << ReadFile(floodLog) << ReadFile(ServiceLog());
    watchdog.TakeAlive();

    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(GatewayPinned()) << round;
        ASSERT_NO_FATAL_FAILURE(TamperWithThePin());
        EXPECT_TRUE(WaitFor([&] { return GatewayPinned(); }, 2s))
            << "round " << round << ": " << GatewayEntry().value_or(lab::NeighbourEntry{}).mac
            << "\n"
            << ReadFile(ServiceLog());
    }
    // Ticks every 3 s: two notifications show the loop alive throughout.
    int alive = 0;
    EXPECT_TRUE(WaitFor([&] { return (alive += watchdog.TakeAlive()) >= 2; }, 10s))
        << "WATCHDOG=1 " << alive << " times\n"
        << ReadFile(floodLog);
    // The flood was answered, not only left waiting.
    EXPECT_THAT(ReadFile(floodLog), ::testing::ContainsRegex("limits [1-9]"));

    const auto lifted = Busctl(std::string("--timeout=10 call ") + kObject + " Lift");
    EXPECT_TRUE(lifted.Succeeded()) << lifted.output;
    EXPECT_TRUE(WaitFor([&] { return GatewayEntry() && !GatewayPinned(); }, 5s));
    // polkit was asked a few times, not once for every call.
    EXPECT_LE(LinesWith(ReadFile(PolkitLog()), "example.tarnbrook.wardlyn.lift"), 4u);
    EXPECT_EQ(
        LinesWith(ReadFile(ServiceLog()), "(uid 65534): too many calls waiting for authorisation"),
        1u)
        << ReadFile(ServiceLog());
}

// A user's authorisations waiting for polkit are capped, across the user's
// connections: the calls beyond are refused at once with LimitsExceeded,
// and another user's (root's) call is not held up by them.
TEST_F(BusTest, AUsersWaitingAuthorisationsAreCappedWithLimitsExceeded) {
    ASSERT_NO_FATAL_FAILURE(StartPolkit({}, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(StartService());
    struct Row {
        const char* name;
        int calls;
        std::size_t refused;  // answered LimitsExceeded; the others wait
    };
    // Four may wait for polkit; a connection's calls beyond four are
    // refused, and so are all of a second connection's once four wait.
    const Row rows[] = {{"first connection", 7, 3}, {"second connection", 2, 2}};
    std::vector<lab::LabProcess> callers;
    for (const Row& row : rows) {
        const fs::path log = m_folder / (std::string(row.name) + ".log");
        callers.push_back(m_bus->StartFlood(
            {.connections = 1, .inFlight = row.calls, .method = "Clear", .once = true}, log));
        EXPECT_TRUE(WaitFor(
            [&] {
                return LinesWith(ReadFile(log),
                                 "reply org.freedesktop.DBus.Error.LimitsExceeded") == row.refused;
            },
            10s))
            << row.name << ":\n"
            << ReadFile(log);
    }
    const auto asked = [&] {
        return LinesWith(ReadFile(PolkitLog()), "example.tarnbrook.wardlyn.clear");
    };
    EXPECT_TRUE(WaitFor([&] { return asked() == 4u; }, 5s)) << ReadFile(PolkitLog());
    const auto lifted = Busctl(std::string("--timeout=10 call ") + kObject + " Lift");
    EXPECT_TRUE(lifted.Succeeded()) << lifted.output;
    // Nothing of the user's was done, nothing else was answered, and
    // polkit was asked no more.
    EXPECT_EQ(asked(), 4u) << ReadFile(PolkitLog());
    EXPECT_TRUE(GatewayEntry().has_value());
    for (const Row& row : rows) {
        EXPECT_EQ(LinesWith(ReadFile(m_folder / (std::string(row.name) + ".log")), "reply "),
                  row.refused)
            << row.name;
    }
    EXPECT_THAT(ReadFile(ServiceLog()), HasSubstr("Refused Clear from :1."))
        << ReadFile(ServiceLog());
}

// polkit answers only once the person has typed the password: after 30 s,
// longer than the bus's default 25 s for a call. The action is done.
TEST_F(BusTest, AnAuthorisationThatTakesAPersonsTimeIsAwaited) {
    ASSERT_NO_FATAL_FAILURE(StartPolkit({"example.tarnbrook.wardlyn.lift"}, 30s));
    ASSERT_NO_FATAL_FAILURE(StartService());
    const auto called = Busctl(std::string("--timeout=120 call ") + kObject + " Lift",
                               /*asUser=*/true);
    EXPECT_TRUE(called.Succeeded()) << called.output << ReadFile(ServiceLog());
    EXPECT_TRUE(WaitFor([&] { return GatewayEntry() && !GatewayPinned(); }, 5s))
        << ReadFile(ServiceLog());
    EXPECT_THAT(ReadFile(ServiceLog()), Not(HasSubstr("Refused Lift")));
}

// --- a person's word on the gateway's MAC --------------------------------------

// A MAC that is no one's on the lab's link: a replacement router the
// administrator knows of.
constexpr const char* kChosenMac = "02:00:5e:00:02:fe";

// Allowed by polkit, a user's Trust pins the chosen MAC at once, and
// ListKnown (which anyone may call, polkit unasked) lists it as trusted
// beside the MAC learned from the answer; Forget takes it off the list and
// leaves the pin.
TEST_F(BusTest, AnAllowedTrustPinsTheChosenMacAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartPolkit({"example.tarnbrook.wardlyn.trust"}));
    ASSERT_NO_FATAL_FAILURE(StartService());
    const auto trusted =
        Call(std::string("Trust ss ") + lab::kGatewayIp + " " + kChosenMac, /*asUser=*/true);
    EXPECT_TRUE(trusted.Succeeded()) << trusted.output << ReadFile(ServiceLog());
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto entry = GatewayEntry();
            return entry && entry->state == "PERMANENT" && entry->mac == kChosenMac;
        },
        5s))
        << ReadFile(ServiceLog());
    EXPECT_EQ(Property("GatewayMac", true), std::string("s \"") + kChosenMac + "\"");
    const std::string listed = Call("ListKnown", /*asUser=*/true).output;
    EXPECT_THAT(listed, HasSubstr(std::string("\"") + lab::kGatewayIp + "\" \"" + kChosenMac +
                                  "\" \"trusted\""));
    EXPECT_THAT(listed,
                HasSubstr(std::string("\"") + lab::kGatewayIp + "\" \"" + gatewayMac + "\" \""));
    EXPECT_THAT(ReadFile(ServiceLog()), HasSubstr("settled: a person trusts"));

    const auto forgotten =
        Call(std::string("Forget ss ") + lab::kGatewayIp + " " + kChosenMac, /*asUser=*/true);
    EXPECT_TRUE(forgotten.Succeeded()) << forgotten.output;
    EXPECT_THAT(Call("ListKnown", true).output, Not(HasSubstr(kChosenMac)));
    const auto entry = GatewayEntry();
    EXPECT_TRUE(entry && entry->mac == kChosenMac && entry->state == "PERMANENT");
    // Forgetting what is not known says so.
    const auto again = Call(std::string("Forget ss ") + lab::kGatewayIp + " " + kChosenMac, true);
    EXPECT_FALSE(again.Succeeded());
    EXPECT_THAT(again.output, HasSubstr("not known"));
    // polkit was asked about each change, never about the list.
    EXPECT_EQ(LinesWith(ReadFile(PolkitLog()), "example.tarnbrook.wardlyn.trust"), 3u)
        << ReadFile(PolkitLog());
}

// Refused by polkit, a user's Trust and Forget change nothing and are told.
TEST_F(BusTest, ARefusedTrustChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartPolkit({"example.tarnbrook.wardlyn.protect"}));
    ASSERT_NO_FATAL_FAILURE(StartService());
    for (const char* method : {"Trust", "Forget"}) {
        const auto called = Call(std::string(method) + " ss " + lab::kGatewayIp + " " + gatewayMac,
                                 /*asUser=*/true);
        EXPECT_FALSE(called.Succeeded()) << method << ": " << called.output;
        EXPECT_THAT(called.output, HasSubstr("Access denied")) << method;
        EXPECT_THAT(ReadFile(ServiceLog()),
                    HasSubstr(std::string("Refused ") + method + " from :1."));
    }
    const auto trusted =
        Call(std::string("Trust ss ") + lab::kGatewayIp + " " + kChosenMac, /*asUser=*/true);
    EXPECT_FALSE(trusted.Succeeded());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(GatewayPinned()) << ReadFile(ServiceLog());
    EXPECT_THAT(Call("ListKnown", true).output, Not(HasSubstr("trusted")));
    EXPECT_THAT(Call("ListKnown", true).output, HasSubstr(gatewayMac)) << "forget was refused";
}

// Words that are no address and unicast MAC are refused as InvalidArgs,
// root's too, before polkit is asked; the pin stays.
TEST_F(BusTest, HostileWordsAreInvalidArgsBeforePolkitIsAsked) {
    ASSERT_NO_FATAL_FAILURE(StartPolkit({"example.tarnbrook.wardlyn.trust"}));
    ASSERT_NO_FATAL_FAILURE(StartService());
    struct Row {
        const char* name;
        std::string address;
        std::string mac;
    };
    const Row rows[] = {
        {"no address", "192.0.2.300", kChosenMac},
        {"no IPv4", "fe80::1", kChosenMac},
        {"all zeros", "0.0.0.0", kChosenMac},
        {"multicast MAC", lab::kGatewayIp, "01:00:5e:00:00:01"},
        {"broadcast MAC", lab::kGatewayIp, "ff:ff:ff:ff:ff:ff"},
        {"short MAC", lab::kGatewayIp, "02:00:5e:00:02"},
        {"empty", "", ""},
        {"overlong address", std::string(4096, '1'), kChosenMac},
        {"overlong MAC", lab::kGatewayIp, std::string(4096, 'a')},
    };
    for (const Row& row : rows) {
        for (const bool asUser : {true, false}) {
            for (const char* method : {"Trust", "Forget"}) {
                const auto called = Call(
                    std::string(method) + " ss '" + row.address + "' '" + row.mac + "'", asUser);
                EXPECT_FALSE(called.Succeeded()) << row.name << " " << method;
                EXPECT_THAT(called.output, HasSubstr("takes an IPv4 address and a unicast MAC"))
                    << row.name << " " << method << ": " << called.output;
            }
        }
    }
    // Arguments of the wrong type are the bus library's to refuse.
    EXPECT_FALSE(Call("Trust s 192.0.2.1").Succeeded());
    EXPECT_EQ(LinesWith(ReadFile(PolkitLog()), "example.tarnbrook.wardlyn.trust"), 0u)
        << ReadFile(PolkitLog());
    EXPECT_TRUE(GatewayPinned());
    EXPECT_TRUE(Property("State") == "s \"bound\"");
    EXPECT_THAT(Call("ListKnown").output, Not(HasSubstr("trusted")));
}

// An administrator's command line: through the running service the chosen
// MAC is pinned at once and listed as trusted; with the service gone, root
// edits the service's store, and anyone else is refused.
TEST_F(BusTest, TheCommandLineGoesThroughTheServiceOrElseItsStore) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    const std::string wardlyn =
        std::string("env DBUS_SYSTEM_BUS_ADDRESS=") + m_address + " " WARDLYN_EXECUTABLE " ";
    const auto trusted =
        m_lab->RunIn(Host::Pc, wardlyn + "--trust " + lab::kGatewayIp + "=" + kChosenMac + " 2>&1");
    EXPECT_TRUE(trusted.Succeeded()) << trusted.output << ReadFile(ServiceLog());
    EXPECT_THAT(trusted.output, HasSubstr("Trusted"));
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto entry = GatewayEntry();
            return entry && entry->state == "PERMANENT" && entry->mac == kChosenMac;
        },
        5s))
        << ReadFile(ServiceLog());
    const auto known = m_lab->RunIn(Host::Pc, wardlyn + "--known 2>&1");
    EXPECT_TRUE(known.Succeeded()) << known.output;
    EXPECT_THAT(known.output,
                ::testing::ContainsRegex(std::string(lab::kGatewayIp) + " +" + kChosenMac +
                                         " +trusted +20[0-9-]+ [0-9:]+ UTC"))
        << known.output;

    m_wardlyn = {};
    ASSERT_TRUE(WaitFor([&] { return !Call("ListKnown").Succeeded(); }, 10s));
    const auto refused = m_lab->RunIn(Host::Pc, std::string(kAsUser) + wardlyn + "--forget " +
                                                    lab::kGatewayIp + "=" + kChosenMac + " 2>&1");
    EXPECT_EQ(refused.exitCode, 77) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("only root"));
    const std::string store = m_lab->StateFolder() + "/wardlyn/gateways";
    EXPECT_THAT(ReadFile(store), HasSubstr(std::string(kChosenMac) + " trusted"));
    const auto forgotten = m_lab->RunIn(
        Host::Pc, wardlyn + "--forget " + lab::kGatewayIp + "=" + kChosenMac + " 2>&1");
    EXPECT_TRUE(forgotten.Succeeded()) << forgotten.output;
    EXPECT_THAT(ReadFile(store), Not(HasSubstr(kChosenMac)));
    EXPECT_THAT(ReadFile(store), HasSubstr(gatewayMac)) << "the other record stays";
}

// The bus's policy keeps the name for the service: a user's process that
// asks for it is refused, so it cannot pretend to be the service.
TEST_F(BusTest, AUserCannotTakeTheServicesName) {
    const auto taken =
        lab::RunShell(std::string(kAsUser) + "env DBUS_SYSTEM_BUS_ADDRESS=" + m_address +
                      " " WARDLYN_POLKIT_STAND_IN " --own example.tarnbrook.Wardlyn 2>&1");
    EXPECT_FALSE(taken.Succeeded()) << taken.output;
    // The same program as root may: the refusal is the policy's.
    const auto asRoot =
        lab::RunShell("env DBUS_SYSTEM_BUS_ADDRESS=" + m_address +
                      " " WARDLYN_POLKIT_STAND_IN " --own example.tarnbrook.Wardlyn 2>&1");
    EXPECT_TRUE(asRoot.Succeeded()) << asRoot.output;
}

}  // namespace
}  // namespace wardlyn

// The service's object as a caller sees it on a private system bus: the
// interface it exports is the one the package ships as introspection XML;
// every property is read and its change signalled when its field changes;
// an action's refusal, and polkit's, reach the caller as the named error.
// The object runs in this process on a thread of its own; callers are this
// process (root, never asked about) and the flood tool as a user without
// rights (asked about, of the polkit stand-in).

#include "bus/guard_service_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/guard_bus_names.h"
#include "tests/fixtures/test_files.h"
#include "tests/tools/private_bus.h"

namespace wardlyn::bus {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;

// The service's object and its loop on a thread, as the service's own loop
// runs it; the test hands it work through Run.
class ServiceThread {
public:
    explicit ServiceThread(GuardServiceBus::Actions actions) : m_wake(::eventfd(0, EFD_CLOEXEC)) {
        std::promise<std::string> opened;
        std::future<std::string> ready = opened.get_future();
        m_thread = std::thread([this, actions = std::move(actions), &opened]() mutable {
            auto service =
                GuardServiceBus::Open(std::move(actions), [this](const std::string& line) {
                    const std::lock_guard lock(m_mutex);
                    m_log.push_back(line);
                });
            if (!service) {
                opened.set_value(service.error().Describe());
                return;
            }
            opened.set_value("");
            Loop(**service);
        });
        m_openError = ready.get();
    }

    ~ServiceThread() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        Wake();
        if (m_thread.joinable()) m_thread.join();
        ::close(m_wake);
    }

    const std::string& OpenError() const { return m_openError; }

    // Runs task on the service's thread and waits for it.
    void Run(const std::function<void(GuardServiceBus&)>& task) {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        {
            const std::lock_guard lock(m_mutex);
            m_tasks.push_back([&](GuardServiceBus& service) {
                task(service);
                done.set_value();
            });
        }
        Wake();
        finished.wait();
    }

    std::vector<std::string> Log() const {
        const std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    void Wake() const {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

    void Loop(GuardServiceBus& service) {
        for (;;) {
            std::deque<std::function<void(GuardServiceBus&)>> tasks;
            {
                const std::lock_guard lock(m_mutex);
                if (m_stop) return;
                tasks.swap(m_tasks);
            }
            for (const auto& task : tasks) task(service);
            const auto more = service.Process();
            if (!more) return;
            if (*more) continue;
            int timeout = -1;
            if (const auto deadline = service.Deadline()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *deadline - GuardServiceBus::Clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            pollfd fds[] = {{service.Fd(), service.Events(), 0}, {m_wake, POLLIN, 0}};
            (void)::poll(fds, 2, timeout);
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(m_wake, &count, sizeof count);
            }
        }
    }

    int m_wake;
    mutable std::mutex m_mutex;
    std::deque<std::function<void(GuardServiceBus&)>> m_tasks;
    std::vector<std::string> m_log;
    bool m_stop = false;
    std::string m_openError;
    std::thread m_thread;
};

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// What the actions answer, set by the test, and what they were asked.
struct Script {
    std::mutex mutex;
    GuardAnswer answer;
    std::vector<std::string> asked;

    GuardServiceBus::Action Action(const char* name) {
        return [this, name] {
            const std::lock_guard lock(mutex);
            asked.emplace_back(name);
            return answer;
        };
    }
    GuardServiceBus::PairAction PairAction(const char* name) {
        return [this, name](std::uint32_t, const MacAddress&) {
            const std::lock_guard lock(mutex);
            asked.emplace_back(name);
            return answer;
        };
    }
    void Answer(GuardAnswer given) {
        const std::lock_guard lock(mutex);
        answer = std::move(given);
    }
    std::vector<std::string> Asked() {
        const std::lock_guard lock(mutex);
        return asked;
    }
};

class GuardServiceBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root may own the service's name on the bus";
        if (std::system("command -v dbus-daemon >/dev/null") != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus)";
        }
        char folder[] = "/tmp/wardlyn-bus-table-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        // The user's flood tool must reach the socket inside.
        ::chmod(m_folder.c_str(), 0755);
        auto bus = lab::PrivateSystemBus::Start(m_folder);
        ASSERT_TRUE(bus) << bus.error();
        m_bus.emplace(std::move(*bus));
        // This process's system bus is the private one: the object's and
        // the test's connections both.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->Address().c_str(), 1);
    }

    void TearDown() override {
        m_client.reset();
        m_service.reset();
        m_bus.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Only the folder this test made.
        if (m_folder.string().starts_with("/tmp/wardlyn-bus-table-")) fs::remove_all(m_folder);
    }

    void StartService() {
        m_service.emplace(GuardServiceBus::Actions{
            .protect = m_script.Action("Protect"),
            .lift = m_script.Action("Lift"),
            .clear = m_script.Action("Clear"),
            .trust = m_script.PairAction("Trust"),
            .forget = m_script.PairAction("Forget"),
            .listKnown = [] { return std::vector<GuardServiceBus::Known>{}; },
        });
        ASSERT_EQ(m_service->OpenError(), "");
        sd_bus* client = nullptr;
        ASSERT_GE(sd_bus_open_system(&client), 0);
        m_client.reset(client);
    }

    void Publish(const GuardStatus& status) {
        m_service->Run([&](GuardServiceBus& service) { service.Publish(status); });
    }

    // Calls method as root (this process); the error's name and message,
    // empty when it was done.
    std::pair<std::string, std::string> Call(const char* method,
                                             const std::vector<std::string>& words = {}) {
        sd_bus_message* raw = nullptr;
        EXPECT_GE(sd_bus_message_new_method_call(m_client.get(), &raw, kServiceName, kObjectPath,
                                                 kInterface, method),
                  0);
        Message call(raw);
        for (const std::string& word : words) sd_bus_message_append(call.get(), "s", word.c_str());
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call(m_client.get(), call.get(), 0, &error, &reply);
        sd_bus_message_unref(reply);
        std::pair<std::string, std::string> said;
        if (r < 0) said = {error.name ? error.name : "?", error.message ? error.message : ""};
        sd_bus_error_free(&error);
        return said;
    }

    std::string Introspection() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(m_client.get(), kServiceName, kObjectPath,
                                         "org.freedesktop.DBus.Introspectable", "Introspect",
                                         &error, &raw, "");
        Message reply(raw);
        sd_bus_error_free(&error);
        const char* xml = nullptr;
        if (r < 0 || sd_bus_message_read(reply.get(), "s", &xml) < 0) return {};
        return xml;
    }

    // busctl-like words of a property's value, as the bus gives it.
    std::string PropertyWords(const char* name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(m_client.get(), kServiceName, kObjectPath,
                                         "org.freedesktop.DBus.Properties", "Get", &error, &raw,
                                         "ss", kInterface, name);
        Message reply(raw);
        sd_bus_error_free(&error);
        if (r < 0) return "error";
        char* text = nullptr;
        std::size_t size = 0;
        FILE* out = ::open_memstream(&text, &size);
        (void)sd_bus_message_rewind(reply.get(), true);
        (void)sd_bus_message_dump(reply.get(), out, SD_BUS_MESSAGE_DUMP_SUBTREE_ONLY);
        std::fclose(out);
        std::string words(text, size);
        std::free(text);
        return words;
    }

    fs::path m_folder;
    std::optional<lab::PrivateSystemBus> m_bus;
    Script m_script;
    std::optional<ServiceThread> m_service;
    std::unique_ptr<sd_bus, BusCloser> m_client;
};

// --- the interface as shipped ------------------------------------------------

// One interface's members in words that both sides can be compared in:
// "method Trust, in  s, in  s" (argument names where given), "property State s read emits=true".
std::set<std::string> MembersOf(const std::string& xml, const std::string& interface) {
    const std::string text = std::regex_replace(xml, std::regex("<!--[\\s\\S]*?-->"), "");
    const std::regex tag(R"(<(/?)([A-Za-z]+)([^>]*?)(/?)>)");
    const std::regex attribute(R"re(([A-Za-z_]+)\s*=\s*"([^"]*)")re");
    std::set<std::string> members;
    bool inside = false;
    std::string kind, current, emits;
    const auto finish = [&] {
        if (kind == "property") current += " emits=" + emits;
        if (!kind.empty()) members.insert(current);
        kind.clear();
    };
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag);
         it != std::sregex_iterator(); ++it) {
        const bool closing = (*it)[1] == "/";
        const std::string name = (*it)[2];
        const bool empty = (*it)[4] == "/";
        std::map<std::string, std::string> attributes;
        const std::string words = (*it)[3];
        for (auto a = std::sregex_iterator(words.begin(), words.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            attributes[(*a)[1]] = (*a)[2];
        }
        if (name == "interface") {
            inside = !closing && attributes["name"] == interface;
            continue;
        }
        if (!inside) continue;
        if (name == "method" || name == "signal" || name == "property") {
            if (closing) {
                finish();
                continue;
            }
            kind = name;
            current = name + " " + attributes["name"];
            // The bus's default for a property: its change is signalled.
            emits = "true";
            if (name == "property")
                current += " " + attributes["type"] + " " + attributes["access"];
            if (empty) finish();
        } else if (name == "arg" && !kind.empty()) {
            const std::string direction = attributes.contains("direction")
                                              ? attributes["direction"]
                                              : (kind == "signal" ? "out" : "in");
            current += ", " + direction + " " + attributes["name"] + " " + attributes["type"];
        } else if (name == "annotation" && !kind.empty()) {
            if (attributes["name"] == "org.freedesktop.DBus.Property.EmitsChangedSignal") {
                emits = attributes["value"];
            } else {
                current += ", " + attributes["name"] + "=" + attributes["value"];
            }
        }
    }
    return members;
}

TEST(InterfaceWordsTest, ReadsMethodsPropertiesAndTheChangeSignal) {
    const std::string xml =
        "<node><!-- <method name=\"Hidden\"/> --><interface name=\"other\"><method name=\"No\"/>"
        "</interface><interface name=\"x.y\"><method name=\"M\"><arg name=\"a\" type=\"s\" "
        "direction=\"in\"/><arg type=\"t\" direction=\"out\"/></method><property name=\"P\" "
        "type=\"as\" access=\"read\"><annotation "
        "name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/></property>"
        "<property name=\"Q\" type=\"s\" access=\"read\"/></interface></node>";
    EXPECT_THAT(MembersOf(xml, "x.y"),
                ElementsAre("method M, in a s, out  t", "property P as read emits=const",
                            "property Q s read emits=true"));
}

// The XML the package ships is what the running object says of itself:
// the same methods with the same arguments, the same properties with the
// same types, access and change signals.
TEST_F(GuardServiceBusTest, TheShippedInterfaceIsTheOneTheObjectExports) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    const std::string exported = Introspection();
    ASSERT_THAT(exported, HasSubstr(kInterface));
    const std::string shipped = ReadFile(WARDLYN_INTERFACE_XML);
    ASSERT_THAT(shipped, HasSubstr(kInterface));
    const std::set<std::string> members = MembersOf(exported, kInterface);
    EXPECT_EQ(MembersOf(shipped, kInterface), members) << exported;
    EXPECT_TRUE(members.contains("method Trust, in  s, in  s")) << exported;
    EXPECT_TRUE(members.contains("property GatewayMac s read emits=true")) << exported;
}

// --- every property, read and signalled --------------------------------------

GuardStatus Baseline() {
    GuardStatus status;
    status.state = "bound";
    status.description = "pinned to 02:00:5e:00:02:01";
    status.gateway = "192.0.2.1";
    status.gatewayMac = "02:00:5e:00:02:01";
    status.interfaceName = "eth0";
    status.contenders = {"02:00:5e:00:02:01"};
    status.claimants = {{"02:00:5e:00:02:01", "", {"pinned"}}};
    status.forgedAnswers = 1;
    status.repins = 2;
    status.contests = 3;
    return status;
}

struct PropertyRow {
    const char* name;
    std::function<void(GuardStatus&)> change;
    const char* shown;  // in the bus's words of the new value
};

const PropertyRow kPropertyRows[] = {
    {"State", [](GuardStatus& s) { s.state = "lifted"; }, "\"lifted\""},
    {"Description", [](GuardStatus& s) { s.description = "lifted by a person"; },
     "\"lifted by a person\""},
    {"Gateway", [](GuardStatus& s) { s.gateway = "192.0.2.254"; }, "\"192.0.2.254\""},
    // A new MAC for the same gateway: the window showed a stale one when
    // this signal went missing.
    {"GatewayMac", [](GuardStatus& s) { s.gatewayMac = "02:00:5e:00:02:fe"; },
     "\"02:00:5e:00:02:fe\""},
    {"Interface", [](GuardStatus& s) { s.interfaceName = "wlan0"; }, "\"wlan0\""},
    {"Contenders", [](GuardStatus& s) { s.contenders.push_back("02:ba:d0:ba:d0:66"); },
     "\"02:ba:d0:ba:d0:66\""},
    {"Claimants", [](GuardStatus& s) { s.claimants[0].evidence = {"announced"}; }, "\"announced\""},
    {"ForgedAnswers", [](GuardStatus& s) { s.forgedAnswers = 41; }, "41"},
    {"AttackerMacs", [](GuardStatus& s) { s.attackerMacs.push_back("02:ba:d0:ba:d0:67"); },
     "\"02:ba:d0:ba:d0:67\""},
    {"Repins", [](GuardStatus& s) { s.repins = 42; }, "42"},
    {"Contests", [](GuardStatus& s) { s.contests = 43; }, "43"},
};

// The names in a PropertiesChanged signal.
int OnChanged(sd_bus_message* signal, void* data, sd_bus_error*) {
    auto* seen = static_cast<std::vector<std::vector<std::string>>*>(data);
    std::vector<std::string> names;
    const char* interface = nullptr;
    if (sd_bus_message_read(signal, "s", &interface) < 0 ||
        sd_bus_message_enter_container(signal, 'a', "{sv}") < 0) {
        return 0;
    }
    while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(signal, "s", &name) < 0 || sd_bus_message_skip(signal, "v") < 0)
            break;
        names.emplace_back(name);
        if (sd_bus_message_exit_container(signal) < 0) break;
    }
    seen->push_back(std::move(names));
    return 0;
}

// Each property changes alone, from the same state: the bus says so at
// once, naming that property and no other, and reads the new value. Every
// property the object exports has its row.
TEST_F(GuardServiceBusTest, EveryPropertyIsReadAndItsChangeSignalled) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    std::vector<std::vector<std::string>> seen;
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_match_signal(m_client.get(), &slot, nullptr, kObjectPath,
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged", OnChanged,
                                  &seen),
              0);
    const auto nextSignal = [&] {
        const std::size_t before = seen.size();
        const bool came = WaitFor(
            [&] {
                while (sd_bus_process(m_client.get(), nullptr) > 0) {
                }
                if (seen.size() > before) return true;
                (void)sd_bus_wait(m_client.get(), 100'000);
                return seen.size() > before;
            },
            5s, 0ms);
        return came ? seen.back() : std::vector<std::string>{"(none)"};
    };

    std::set<std::string> rows;
    for (const PropertyRow& row : kPropertyRows) {
        SCOPED_TRACE(row.name);
        rows.insert(row.name);
        Publish(Baseline());
        (void)nextSignal();  // back from the last row's change
        GuardStatus changed = Baseline();
        row.change(changed);
        ASSERT_NE(changed, Baseline()) << "the row changes nothing";
        Publish(changed);
        EXPECT_THAT(nextSignal(), ElementsAre(row.name));
        EXPECT_THAT(PropertyWords(row.name), HasSubstr(row.shown));
    }
    sd_bus_slot_unref(slot);

    std::set<std::string> exported;
    for (const std::string& member : MembersOf(Introspection(), kInterface)) {
        if (member.starts_with("property ")) {
            exported.insert(member.substr(9, member.find(' ', 9) - 9));
        }
    }
    EXPECT_EQ(rows, exported) << "a property without its row here";
}

// --- refusals as named errors ------------------------------------------------

struct RefusalRow {
    const char* name;
    GuardRefusal refusal;
    const char* errorName;
};

// What an action answers is what root's call gets, named as the API names it.
TEST_F(GuardServiceBusTest, AnActionsRefusalIsItsNamedError) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    const RefusalRow rows[] = {
        {"no gateway", GuardRefusal::NoGateway, "example.tarnbrook.Wardlyn.Error.NoGateway"},
        {"kernel refused", GuardRefusal::WriteFailed,
         "example.tarnbrook.Wardlyn.Error.WriteFailed"},
        {"anything else", GuardRefusal::Failed, "example.tarnbrook.Wardlyn.Error.Failed"},
    };
    for (const RefusalRow& row : rows) {
        m_script.Answer({row.refusal, std::string("because: ") + row.name});
        for (const char* method : {"Protect", "Lift", "Clear"}) {
            EXPECT_EQ(Call(method),
                      std::pair(std::string(row.errorName), std::string("because: ") + row.name))
                << row.name << " " << method;
        }
        EXPECT_EQ(Call("Trust", {"192.0.2.1", "02:00:5e:00:02:fe"}).first, row.errorName);
    }
    m_script.Answer({});
    EXPECT_EQ(Call("Lift"), std::pair(std::string(), std::string()));
    // Each method runs its own action, and nothing runs for hostile words.
    EXPECT_EQ(Call("Forget", {"192.0.2.1", "ff:ff:ff:ff:ff:ff"}).first,
              "org.freedesktop.DBus.Error.InvalidArgs");
    const std::vector<std::string> asked = m_script.Asked();
    ASSERT_GE(asked.size(), 5u);
    EXPECT_THAT(std::vector(asked.begin(), asked.begin() + 4),
                ElementsAre("Protect", "Lift", "Clear", "Trust"));
    EXPECT_EQ(asked.back(), "Lift");
}

// polkit's answers to a user's call, each its named error; nothing is done.
struct PolkitRow {
    const char* name;
    std::vector<std::string> polkit;  // the stand-in's words; none: no polkit
    const char* method;
    const char* reply;  // as the flood tool prints it
    const char* logged;
};

class PolkitAnswerTest : public GuardServiceBusTest,
                         public ::testing::WithParamInterface<PolkitRow> {};

TEST_P(PolkitAnswerTest, IsTheCallersNamedError) {
    const PolkitRow& row = GetParam();
    if (!row.polkit.empty()) {
        ASSERT_EQ(m_bus->StartPolkit(row.polkit), "");
    }
    ASSERT_NO_FATAL_FAILURE(StartService());
    const fs::path log = m_folder / "caller.log";
    const lab::LabProcess caller = m_bus->StartFlood(
        {.connections = 1, .inFlight = 1, .method = row.method, .once = true}, log);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("reply ") != std::string::npos; }, 10s))
        << ReadFile(log);
    EXPECT_THAT(ReadFile(log), HasSubstr(std::string("reply ") + row.reply + "\n"));
    if (std::string(row.reply) != "ok") {
        EXPECT_THAT(m_script.Asked(), ::testing::IsEmpty());
    }
    const std::vector<std::string> told = m_service->Log();
    if (row.logged[0] == '\0') {
        EXPECT_THAT(told, ::testing::IsEmpty());
    } else {
        ASSERT_EQ(told.size(), 1u);
        EXPECT_THAT(told[0], HasSubstr(std::string("Refused ") + row.method));
        EXPECT_THAT(told[0], HasSubstr(std::string("(uid 65534): ") + row.logged));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PolkitAnswerTest,
    ::testing::Values(PolkitRow{"allowed", {"example.tarnbrook.wardlyn.lift"}, "Lift", "ok", ""},
                      PolkitRow{"refused",
                                {"example.tarnbrook.wardlyn.protect"},
                                "Lift",
                                "org.freedesktop.DBus.Error.AccessDenied",
                                "not authorised"},
                      PolkitRow{"no_agent_to_ask",
                                {"example.tarnbrook.wardlyn.lift=challenge"},
                                "Lift",
                                "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                                "not authorised: authentication is needed"},
                      PolkitRow{"dialog_cancelled",
                                {"example.tarnbrook.wardlyn.clear=dismissed"},
                                "Clear",
                                "example.tarnbrook.Wardlyn.Error.Dismissed",
                                "not authorised: the password dialog was dismissed"},
                      PolkitRow{"no_polkit",
                                {},
                                "Protect",
                                "example.tarnbrook.Wardlyn.Error.PolkitMissing",
                                "polkit is not on the system bus"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace wardlyn::bus

// The whole update road with the real program: the main window (under Xvfb,
// in the lab's PC namespace, guarding its gateway) gets "检查更新" by its
// Alt+C mnemonic, hands over to a private copy and ends; the copy fetches a
// signed newer build from a loopback server in the same namespace, installs
// it and starts it again without arguments. All the while an attacker claims
// the gateway, and the gateway's entry never loses its pin: the window
// leaves it in place and the new build adopts it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/fixtures/http_server.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;

namespace fs = std::filesystem;
using lab::Host;
using namespace std::chrono_literals;
using wardlyn::testing::HttpRequest;
using wardlyn::testing::HttpResponse;
using wardlyn::testing::HttpServer;

class HandOffTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        if (!lab::RunShell("command -v Xvfb && command -v xdotool && command -v minisign")
                 .Succeeded()) {
            GTEST_SKIP() << "needs Xvfb (xvfb), xdotool and minisign";
        }
        ASSERT_NO_FATAL_FAILURE(MakeLab());

        char folder[] = "/tmp/wardlyn-handoff-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_root = folder;
        for (const char* sub : {"install", "runtime", "keys", "server", "state"})
            fs::create_directory(m_root / sub);
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
        m_installed = m_root / "install" / "wardlyn";
        fs::copy_file(WARDLYN_EXECUTABLE, m_installed);

        m_display = ":" + std::to_string(50 + getpid() % 40);
        m_xvfb = lab::LabProcess(
            Launch({"Xvfb", m_display, "-screen", "0", "800x600x24", "-nolisten", "tcp"}));
    }

    void TearDown() override {
        m_wardlyn = {};
        m_xvfb = {};
        if (!m_root.empty()) {
            lab::RunShell("pkill -f " + lab::ShellQuote((m_root / "runtime").string()));
            lab::RunShell("pkill -f " + lab::ShellQuote(m_installed.string()));
            fs::remove_all(m_root);
        }
    }

    static pid_t Launch(const std::vector<std::string>& argv) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            freopen("/dev/null", "w", stderr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid;
    }

    int Shell(const std::string& command) {
        return std::system(("cd '" + m_root.string() + "' && " + command).c_str());
    }

    std::string X(const std::string& command) {
        return lab::RunShell("DISPLAY=" + m_display + " " + command).output;
    }

    fs::path m_root;
    fs::path m_installed;
    std::string m_display;
    lab::LabProcess m_xvfb;
    lab::LabProcess m_wardlyn;
};

// The version numbers of this build, one more in the last place.
std::vector<int> NewerVersion() {
    std::istringstream dotted(WARDLYN_BUILD_VERSION);
    std::vector<int> numbers;
    for (std::string part; std::getline(dotted, part, '.');) numbers.push_back(std::stoi(part));
    numbers.resize(4);
    ++numbers[3];
    return numbers;
}

std::string NewerVersionArguments() {
    std::string text;
    for (const int number : NewerVersion()) text += " " + std::to_string(number);
    return text;
}

std::string NewerVersionText() {
    std::string text;
    for (const int number : NewerVersion())
        text += (text.empty() ? "" : ".") + std::to_string(number);
    return text;
}

TEST_F(HandOffTest, ThePinHoldsFromCheckForUpdateUntilTheNewBuildHoldsIt) {
    // A signed newer build of the real program: this one with a version block
    // one build higher (the same size, so it is rewritten in place).
    ASSERT_EQ(Shell(lab::ShellQuote(WARDLYN_MAKE_VERSION_BLOCK) + NewerVersionArguments() +
                    " newer.cpp newer.bin && objcopy --update-section .wardlyn_version=newer.bin " +
                    lab::ShellQuote(WARDLYN_EXECUTABLE) + " server/Wardlyn.exe"),
              0);
    ASSERT_EQ(Shell("minisign -G -W -p keys/k.pub -s keys/k.key >/dev/null && "
                    "minisign -S -s keys/k.key -m server/Wardlyn.exe >/dev/null"),
              0);
    const std::string build = ReadFile(m_root / "server" / "Wardlyn.exe");
    std::istringstream pub(ReadFile(m_root / "keys" / "k.pub"));
    std::string key;
    std::getline(pub, key);
    std::getline(pub, key);

    // The server listens on the PC namespace's own loopback.
    std::unique_ptr<HttpServer> server;
    {
        lab::ScopedNetns inPc(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(inPc.ok()) << inPc.error();
        auto started = HttpServer::Start([this](const HttpRequest& request) {
            const fs::path file = m_root / "server" / fs::path(request.target).filename();
            if (!fs::exists(file)) return HttpResponse::Text(404, "not found");
            return HttpResponse::Text(200, ReadFile(file));
        });
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }
    auto watch = lab::NeighbourWatch::Open(m_lab->Ns(Host::Pc));
    ASSERT_TRUE(watch) << watch.error();

    m_wardlyn = m_lab->Spawn(
        Host::Pc,
        {"env", "DISPLAY=" + m_display, "XDG_RUNTIME_DIR=" + (m_root / "runtime").string(),
         "XDG_STATE_HOME=" + (m_root / "state").string(),
         "STATE_DIRECTORY=" + (m_root / "state" / "wardlyn").string(),
         "WARDLYN_UPDATE_URL=" + server->Url("/DIverozor/Wardlyn.exe"),
         "WARDLYN_UPDATE_PUBKEY=" + key, "ASAN_OPTIONS=detect_leaks=0", m_installed.string()},
        (m_root / "main.log").string());
    const std::string gatewayMac = m_lab->MacOf(Host::Gateway);
    const auto pinned = [&] {
        const auto entry = m_lab->NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && entry->state == "PERMANENT" && entry->mac == gatewayMac;
    };
    ASSERT_TRUE(WaitFor(pinned, 15s)) << ReadFile(m_root / "main.log");

    std::string window;
    ASSERT_TRUE(WaitFor(
        [&] { return !(window = X("xdotool search --name 'Wardlyn Version' | head -1")).empty(); },
        10s));
    // From here on an attacker claims the gateway, at once to every request
    // and with a steady flood of forged answers.
    auto attacker =
        lab::StartResponder(*m_lab, Host::Attacker,
                            {.ip = lab::kGatewayIp, .floodRate = 50, .floodTarget = lab::kPcIp});
    ASSERT_TRUE(attacker) << attacker.error();
    const auto since = lab::WatchClock::now();
    X("xdotool windowfocus --sync " + window);
    X("xdotool key alt+c");

    // The main program ends; the copy is private.
    const pid_t pid = m_wardlyn.Pid();
    ASSERT_TRUE(WaitFor([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10s))
        << ReadFile(m_root / "main.log");
    struct stat copy {};
    ASSERT_EQ(::stat((m_root / "runtime" / "wardlyn" / "Update.arp").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 0777, 0700u);

    // The copy installs the new build and starts it with no argument: its
    // window names the new version.
    const std::string newCaption = "Wardlyn Version " + NewerVersionText();
    ASSERT_TRUE(WaitFor(
        [&] { return !X("xdotool search --name " + lab::ShellQuote(newCaption)).empty(); }, 60s))
        << ReadFile(m_root / "main.log");
    EXPECT_EQ(ReadFile(m_installed), build);
    // It has made its first start's attempt and a tick since.
    std::this_thread::sleep_for(4s);

    EXPECT_TRUE(pinned()) << ReadFile(m_root / "main.log");
    const auto exposure = lab::ExposureAfter(watch->Events(), since, lab::kGatewayIp, gatewayMac);
    EXPECT_FALSE(exposure.unpinned) << lab::Describe(watch->Events(), since) << "\n"
                                    << ReadFile(m_root / "main.log");
    EXPECT_THAT(exposure.otherMacs, ::testing::IsEmpty());
}

}  // namespace
}  // namespace wardlyn

// Update mode of the real executable against a loopback server: a build
// signed with the configured minisign key replaces the installed file and is
// started again without arguments; an unsigned or tampered build is never
// installed, and the old program is started again unchanged. Nor does a
// word that is no path reach update mode.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/fixtures/http_server.h"

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using wardlyn::testing::ReadFile;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using wardlyn::testing::HttpRequest;
using wardlyn::testing::HttpResponse;
using wardlyn::testing::HttpServer;

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// A stand-in program, a real one for this machine (an update installs
// nothing else): started, it writes its name and how many arguments it got
// to the file that WARDLYN_STAND_IN_MARKER names. The name is written into a
// copy of the built stand-in, over the bytes its label keeps free.
std::string Program(const std::string& name) {
    constexpr std::string_view kLabel = "wardlyn-stand-in-label:";
    std::string program = ReadFile(WARDLYN_STAND_IN);
    const std::size_t at = program.find(kLabel);
    if (at == std::string::npos || name.size() >= 16) return {};
    program.replace(at + kLabel.size(), name.size(), name);
    return program;
}

class UpdateModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v minisign >/dev/null") != 0) {
            GTEST_SKIP() << "minisign (Debian package minisign) is not installed";
        }
        char folder[] = "/tmp/wardlyn-update-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_root = folder;
        for (const char* sub : {"install", "runtime", "keys", "server"})
            fs::create_directory(m_root / sub);
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
        m_installed = m_root / "install" / "wardlyn";
        m_marker = m_root / "started";
        ASSERT_FALSE(Program("old").empty()) << "no label to write in " << WARDLYN_STAND_IN;
        WriteFile(m_installed, Program("old"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(Shell("minisign -G -W -p keys/update.pub -s keys/update.key >/dev/null"), 0);
        std::istringstream pub(ReadFile(m_root / "keys" / "update.pub"));
        std::getline(pub, m_publicKey);  // the untrusted comment
        std::getline(pub, m_publicKey);
    }

    void TearDown() override {
        if (!m_root.empty()) fs::remove_all(m_root);
    }

    int Shell(const std::string& command) {
        return std::system(("cd '" + m_root.string() + "' && " + command).c_str());
    }

    // Puts a new build on the server, signed unless told otherwise.
    void Publish(const std::string& build, bool sign) {
        WriteFile(m_root / "server" / "Wardlyn.exe", build, fs::perms::owner_all);
        if (sign) {
            ASSERT_EQ(Shell("minisign -S -s keys/update.key -m server/Wardlyn.exe >/dev/null"), 0);
        }
    }

    // Serves the folder and runs update mode on the installed file to its end.
    void RunUpdateMode() {
        auto server = HttpServer::Start([this](const HttpRequest& request) {
            const fs::path file = m_root / "server" / fs::path(request.target).filename();
            if (!request.target.starts_with("/DIverozor/") || !fs::exists(file)) {
                return HttpResponse::Text(404, "not found");
            }
            return HttpResponse::Text(200, ReadFile(file));
        });
        ASSERT_TRUE(server) << server.error();
        // The copy that runs update mode, as the hand-off makes it.
        fs::copy_file(WARDLYN_EXECUTABLE, m_root / "runtime" / "Update.arp");
        const std::string command =
            "env QT_QPA_PLATFORM=offscreen WARDLYN_STAND_IN_MARKER='" + m_marker.string() +
            "' XDG_STATE_HOME='" + m_root.string() + "' STATE_DIRECTORY='" +
            (m_root / "wardlyn").string() + "' XDG_RUNTIME_DIR='" + (m_root / "runtime").string() +
            "' WARDLYN_UPDATE_URL='" + (*server)->Url("/DIverozor/Wardlyn.exe") +
            "' WARDLYN_UPDATE_PUBKEY='" + m_publicKey + "' timeout 30 runtime/Update.arp '" +
            m_installed.string() + "' > update.log 2>&1";
        EXPECT_EQ(Shell(command), 0) << ReadFile(m_root / "update.log");
        // The restarted program runs on its own; give it a moment to write.
        for (int i = 0; i < 50 && !fs::exists(m_marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string Started() { return ReadFile(m_marker); }

    fs::path m_root;
    fs::path m_installed;
    fs::path m_marker;
    std::string m_publicKey;
};

TEST_F(UpdateModeTest, SignedBuildIsInstalledAndStartedWithoutArguments) {
    Publish(Program("new"), true);
    RunUpdateMode();
    EXPECT_EQ(ReadFile(m_installed), Program("new"));
    EXPECT_EQ(Started(), "new 0\n");
    // It stays executable by everybody who could run the old one.
    EXPECT_EQ(fs::status(m_installed).permissions() & fs::perms::others_exec,
              fs::perms::others_exec);
}

TEST_F(UpdateModeTest, UnsignedTamperedOrForeignBuildIsNeverInstalled) {
    struct Case {
        const char* name;
        bool sign;
        bool tamper;
        const char* signedAs;  // the name minisign records in the trusted comment
    };
    const Case cases[] = {
        {"unsigned", false, false, "Wardlyn.exe"},
        {"tampered", true, true, "Wardlyn.exe"},
        // Anything else the maker signed, served with its own good signature.
        {"signed as release notes", true, false, "ReleaseNotes.txt"},
    };
    for (const Case& c : cases) {
        fs::remove(m_marker);
        fs::remove(m_root / "server" / "Wardlyn.exe.minisig");
        Publish(Program("evil"), c.sign && std::string(c.signedAs) == "Wardlyn.exe");
        if (std::string(c.signedAs) != "Wardlyn.exe") {
            fs::copy_file(m_root / "server" / "Wardlyn.exe", m_root / "server" / c.signedAs,
                          fs::copy_options::overwrite_existing);
            ASSERT_EQ(Shell(std::string("minisign -S -s keys/update.key -m server/") + c.signedAs +
                            " -x server/Wardlyn.exe.minisig >/dev/null"),
                      0);
        }
        if (c.tamper) {
            std::ofstream(m_root / "server" / "Wardlyn.exe", std::ios::app) << "# one more line\n";
        }
        RunUpdateMode();
        EXPECT_EQ(ReadFile(m_installed), Program("old")) << c.name;
        EXPECT_EQ(Started(), "old 0\n") << c.name;
        EXPECT_THAT(ReadFile(m_root / "update.log"), HasSubstr("Update refused")) << c.name;
        fs::remove(m_root / "runtime" / "Update.arp");
    }
}

// Words starting with "-" are options, and update mode needs the installed
// program: neither an unknown option nor a missing file opens a window.
TEST(UpdateModeCommandLineTest, RefusesWhatIsNoInstalledProgram) {
    struct Case {
        const char* arguments;
        const char* says;
    };
    const Case cases[] = {
        {"-h", "unknown option '-h'"},
        {"--frobnicate", "unknown option"},
        {"-platformpluginpath /tmp -platform wardlynplant", "unknown option '-platformpluginpath'"},
        {"/nonexistent/wardlyn", "No such file or directory"},
        {"/tmp", "is not a regular file"},
    };
    for (const Case& c : cases) {
        const std::string command = std::string("env QT_QPA_PLATFORM=offscreen timeout 10 ") +
                                    WARDLYN_EXECUTABLE + " " + c.arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, got);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.arguments << ": " << status;
        EXPECT_THAT(output, HasSubstr(c.says)) << c.arguments;
        EXPECT_THAT(output, HasSubstr("Usage:")) << c.arguments;
    }
}

}  // namespace
}  // namespace wardlyn

// The update dialog's passes, with fast ticks and no waits, on scripted
// downloads, signature checks, digests and installs.

#include "update/app_update_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <deque>
#include <fstream>
#include <new>
#include <optional>

#include "res/resource.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr const char* kRetry1 = "第 1 次更新失败, 请确认网络连接正常!";
constexpr const char* kRetry2 = "第 2 次更新失败, 请确认网络连接正常!";
constexpr const char* kRetry3 = "第 3 次更新失败, 请确认网络连接正常!";
constexpr const char* kGivingUp = "更新程序版本失败, 可能网络连接不正常!";
constexpr const char* kUpdated = "恭喜你, 已成功更新应用程序到最新版本!";
constexpr const char* kUpToDate = "应用程序已是最新版本, 暂无更新!";
constexpr const char* kBadSignature = "更新程序签名验证失败, 已取消更新!";
constexpr const char* kNoKey = "未配置更新签名公钥, 已取消更新!";
constexpr const char* kManaged = "应用程序由系统软件包管理, 请通过系统软件包更新!";
constexpr const char* kInstallFailed = "替换应用程序失败, 已保留原有版本!";
constexpr const char* kCapabilities =
    "应用程序带有文件权限 (setcap), 请以 root 身份更新, 或更新后重新设置权限!";
constexpr const char* kForeignSignature = "更新文件的签名不属于本程序, 已取消更新!";
constexpr const char* kNoFolder = "无法获得私有临时文件夹, 已取消更新!";
constexpr const char* kEmptyFile = "更新文件为空, 已取消更新!";
constexpr const char* kNotNewer = "更新文件的版本不比当前版本新, 已取消更新!";
constexpr const char* kForeignProgram = "更新文件不是本系统可运行的程序, 已取消更新!";
constexpr const char* kFailed = "更新过程出错, 已保留原有版本!";

// Records every status text it is given.
class RecordingUpdateDlg : public CAppUpdateDlg {
public:
    using CAppUpdateDlg::CAppUpdateDlg;
    std::vector<std::string> texts;
    // The text is passed on after recording, since the screen comparison in Run needs the dialog
    // to handle it as usual.
    void SetStatusText(const char* text) override {
        texts.emplace_back(text);
        CAppUpdateDlg::SetStatusText(text);
    }
};

struct Script {
    std::deque<int> downloads;  // results of the executable's downloads, in order
    bool signatureOk = true;
    std::string trustedComment = "timestamp:1797172816\tfile:Wardlyn.exe\thashed";
    std::string installedDigest = "11111111111111111111111111111111";
    std::string downloadDigest = "22222222222222222222222222222222";
    Result<void> install = {};  // installed
    std::string publicKey = "RWQ-key";
    bool privateFolder = true;
    std::optional<FileVersion> installedVersion{};
    std::optional<FileVersion> downloadVersion{};
    bool emptyDownload = false;
    bool runsHere = true;  // the download is a program for this system
    bool restartWorks = true;
    bool throws = false;  // the digest runs out of memory
};

class UpdateDlgTest : public ::testing::Test {
protected:
    // The try count is a global that outlives the dialog. A test that calls Run in a loop has to
    // reset it before each round as well.
    void SetUp() override { g_nTryCount = 1; }

    // Runs the dialog modally to its end; returns the status texts in order.
    std::vector<std::string> Run(const Script& script) {
        std::deque<int> downloads = script.downloads;
        UpdateDlgServices services;
        services.download = [&, downloads](const std::string& url, const std::string& path,
                                           std::uint64_t) mutable {
            requested.push_back(url);
            std::ofstream file(path);
            if (url.ends_with(".minisig")) return 1;
            if (!script.emptyDownload) file << "a build";
            if (dismissAfterFirstTick && requested.size() == 1) {
                // Esc right after this pass, long before the next tick.
                QTimer::singleShot(0, [this] {
                    QTest::keyClick(
                        QApplication::activeWindow() ? QApplication::activeWindow() : dialogShown,
                        Qt::Key_Escape);
                });
            }
            const int answer = downloads.empty() ? 0 : downloads.front();
            if (!downloads.empty()) downloads.pop_front();
            return answer;
        };
        services.verify = [&](const std::string&, const std::string&,
                              const std::string& key) -> Result<Verified> {
            EXPECT_EQ(key, script.publicKey);
            if (!script.signatureOk) return Fail(ErrorKind::Mismatch, "");
            return Verified{script.trustedComment};
        };
        services.digest = [&](const std::string& path, const std::function<void(const char*)>&) {
            if (script.throws) throw std::bad_alloc();
            return path == "/opt/wardlyn/wardlyn" ? script.installedDigest : script.downloadDigest;
        };
        services.fileVersion = [&](const std::string& path) {
            return path == "/opt/wardlyn/wardlyn" ? script.installedVersion
                                                  : script.downloadVersion;
        };
        services.runsHere = [&](const std::string&) -> Result<void> {
            if (!script.runsHere) return Fail(ErrorKind::Unsupported, "a Windows program");
            return {};
        };
        services.install = [&](const std::string& download, const std::string& installed) {
            installs.push_back(download + " -> " + installed);
            return script.install;
        };
        services.restart = [&](const std::string& program) {
            restarted.push_back(program);
            // What the screen shows after the final wait, against what the
            // dialog would draw now.
            if (dialogShown != nullptr && dialogShown->windowHandle() != nullptr) {
                const QImage shown = QGuiApplication::primaryScreen()
                                         ->grabWindow(dialogShown->winId())
                                         .toImage()
                                         .convertToFormat(QImage::Format_RGB32);
                const QImage drawn =
                    dialogShown->grab().toImage().convertToFormat(QImage::Format_RGB32);
                finalTextOnScreen = !shown.isNull() && shown == drawn;
            }
            return script.restartWorks;
        };
        services.debug = [](const char*) {};
        if (script.privateFolder) services.tempFolder = Folder();
        services.updateUrl = "http://127.0.0.1:9/DIverozor/Wardlyn.exe";
        services.publicKey = script.publicKey;
        services.firstWait = 0ms;
        services.tickPeriod = dismissAfterFirstTick ? 200ms : 5ms;
        services.finalWait = 0ms;

        RecordingUpdateDlg dialog(services);
        dialog.m_strAppPath = "/opt/wardlyn/wardlyn";
        dialogShown = &dialog;
        result = dialog.DoModal();
        dialogShown = nullptr;
        wasRestarted = dialog.Restarted();
        return dialog.texts;
    }

    // Ends in a slash because file names are appended to it directly.
    std::string Folder() const { return m_folder.Path().string() + "/"; }

    wardlyn::testing::TempFolder m_folder{"wardlyn-update-dlg"};
    bool wasRestarted = false;

    // Run adds to these lists without clearing them, so a test that calls it repeatedly clears the
    // ones it checks.
    std::vector<std::string> requested;
    std::vector<std::string> installs;
    std::vector<std::string> restarted;
    bool dismissAfterFirstTick = false;
    bool finalTextOnScreen = false;
    QWidget* dialogShown = nullptr;
    int result = 0;
};

TEST_F(UpdateDlgTest, ANewerSignedBuildIsInstalledAndStarted) {
    EXPECT_THAT(Run({.downloads = {1}}), ElementsAre(kUpdated));
    // The order matters: the executable is fetched first, then its signature from the same address
    // with ".minisig" added.
    EXPECT_THAT(requested, ElementsAre("http://127.0.0.1:9/DIverozor/Wardlyn.exe",
                                       "http://127.0.0.1:9/DIverozor/Wardlyn.exe.minisig"));
    EXPECT_THAT(installs, ElementsAre(Folder() + "Wardlyn.upd -> /opt/wardlyn/wardlyn"));
    EXPECT_THAT(restarted, ElementsAre("/opt/wardlyn/wardlyn"));
    EXPECT_EQ(result, IDCANCEL);  // the close request ends it
}

TEST_F(UpdateDlgTest, EndingsOfOnePass) {
    struct Case {
        const char* name;
        Script script;
        const char* text;
        bool installs;
    };
    const Case cases[] = {
        {"identical file",
         {.downloads = {1}, .downloadDigest = "11111111111111111111111111111111"},
         kUpToDate,
         false},
        {"bad signature", {.downloads = {1}, .signatureOk = false}, kBadSignature, false},
        {"no key configured", {.downloads = {1}, .publicKey = ""}, kNoKey, false},
        // The maker's key signs other files too: only the executable's signature counts.
        {"signed release notes",
         {.downloads = {1},
          .trustedComment = "timestamp:1797172816\tfile:ReleaseNotes.txt\thashed"},
         kForeignSignature,
         false},
        {"signed, no file named",
         {.downloads = {1}, .trustedComment = "version 1.0.0.2"},
         kForeignSignature,
         false},
        {"signed, a name that only begins alike",
         {.downloads = {1}, .trustedComment = "file:Wardlyn.exe.minisig"},
         kForeignSignature,
         false},
        {"package-managed install",
         {.downloads = {1}, .install = Fail(ErrorKind::Refused, "scripted")},
         kManaged,
         true},
        {"installed with capabilities",
         {.downloads = {1}, .install = Fail(ErrorKind::Unsupported, "scripted")},
         kCapabilities,
         true},
        {"replacement failed",
         {.downloads = {1}, .install = Fail(ErrorKind::System, "scripted")},
         kInstallFailed,
         true},
        {"signed empty file", {.downloads = {1}, .emptyDownload = true}, kEmptyFile, false},
        {"older signed build",
         {.downloads = {1},
          .installedVersion = 0x0001000000000005,
          .downloadVersion = 0x0001000000000003},
         kNotNewer,
         false},
        {"a signed program for another system",
         {.downloads = {1}, .runsHere = false},
         kForeignProgram,
         false},
        {"the pass breaks off", {.downloads = {1}, .throws = true}, kFailed, false},
    };
    for (const Case& c : cases) {
        g_nTryCount = 1;
        installs.clear();
        restarted.clear();
        EXPECT_THAT(Run(c.script), ElementsAre(c.text)) << c.name;
        EXPECT_EQ(installs.size(), c.installs ? 1u : 0u) << c.name;
        // Whatever the ending, the installed program is started again.
        EXPECT_THAT(restarted, ElementsAre("/opt/wardlyn/wardlyn")) << c.name;
    }
}

// The final text is painted before the wait that keeps it up, not left to an
// event loop that only runs after the wait.
TEST_F(UpdateDlgTest, TheFinalTextIsOnScreenDuringTheWait) {
    // The failure first puts another text on display. If the final one were not painted in time,
    // the screen would still show the retry text and the images would differ.
    EXPECT_THAT(Run({.downloads = {0, 1}}), ElementsAre(kRetry1, kUpdated));
    EXPECT_TRUE(finalTextOnScreen);
}

TEST_F(UpdateDlgTest, ThreeFailedDownloadsGiveUp) {
    EXPECT_THAT(Run({.downloads = {0, 0, 0}}), ElementsAre(kRetry1, kRetry2, kRetry3, kGivingUp));
    // Three also shows that a failed download is not followed by a request for its signature.
    EXPECT_EQ(requested.size(), 3u);  // the fourth tick tries nothing
    EXPECT_TRUE(installs.empty());
    EXPECT_THAT(restarted, ElementsAre("/opt/wardlyn/wardlyn"));
}

// Without a private folder nothing is downloaded, and it is said so at once
// instead of three "network" failures.
TEST_F(UpdateDlgTest, NoPrivateFolderIsNoNetworkFailure) {
    // The scripted download would succeed, so the empty request list shows that it was not even
    // tried.
    EXPECT_THAT(Run({.downloads = {1}, .privateFolder = false}), ElementsAre(kNoFolder));
    EXPECT_TRUE(requested.empty());
    EXPECT_TRUE(installs.empty());
    EXPECT_THAT(restarted, ElementsAre("/opt/wardlyn/wardlyn"));
}

TEST_F(UpdateDlgTest, AFailureThenASuccess) {
    EXPECT_THAT(Run({.downloads = {0, 1}}), ElementsAre(kRetry1, kUpdated));
    // The failed first pass must not reach the install step.
    EXPECT_EQ(installs.size(), 1u);
}

TEST_F(UpdateDlgTest, EscBetweenTicksEndsWithoutRestart) {
    // Has to be set before Run, which chooses the tick period by it.
    dismissAfterFirstTick = true;
    // More failures are scripted than used: had Esc not ended the dialog, the next tick would have
    // added the second retry text.
    EXPECT_THAT(Run({.downloads = {0, 0, 0}}), ElementsAre(kRetry1));
    EXPECT_TRUE(restarted.empty());
    EXPECT_FALSE(wasRestarted);  // the pin left for the restart is the caller's to lift
    EXPECT_EQ(result, IDCANCEL);
}

// The dialog tells whether the installed program runs again: without it, the
// pin that the window left for it must be lifted.
TEST_F(UpdateDlgTest, TellsWhetherTheProgramWasStartedAgain) {
    for (const bool works : {true, false}) {
        g_nTryCount = 1;
        restarted.clear();
        // The status text is the same either way, so the caller can learn of a failed restart
        // through Restarted() but not from the text.
        EXPECT_THAT(Run({.downloads = {1}, .restartWorks = works}), ElementsAre(kUpdated));
        EXPECT_THAT(restarted, ElementsAre("/opt/wardlyn/wardlyn"));
        EXPECT_EQ(wasRestarted, works);
    }
}

}  // namespace
}  // namespace wardlyn

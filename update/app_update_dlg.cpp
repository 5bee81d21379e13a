#include "update/app_update_dlg.h"

#include <QLabel>

#include <cstdio>
#include <thread>

#include "platform/debug_output.h"
#include "platform/process_start.h"
#include "platform/state_folder.h"
#include "res/resource.h"
#include "res/templates.h"
#include "update/download.h"
#include "update/executable_target.h"
#include "update/hand_off.h"
#include "update/md5.h"
#include "update/update_source.h"

namespace wardlyn {

int g_nTryCount = 1;

namespace {

constexpr const char* kGivingUp = "更新程序版本失败, 可能网络连接不正常!";
constexpr const char* kRetry = "第 %d 次更新失败, 请确认网络连接正常!";
constexpr const char* kUpdated = "恭喜你, 已成功更新应用程序到最新版本!";
constexpr const char* kUpToDate = "应用程序已是最新版本, 暂无更新!";
// Ours: the update is refused or could not be put in place.
constexpr const char* kNoKey = "未配置更新签名公钥, 已取消更新!";
constexpr const char* kNoSignature = "无法获取更新程序的签名, 已取消更新!";
constexpr const char* kBadSignature = "更新程序签名验证失败, 已取消更新!";
constexpr const char* kNoDigest = "无法计算文件摘要, 已取消更新!";
constexpr const char* kInstallFailed = "替换应用程序失败, 已保留原有版本!";
constexpr const char* kManaged = "应用程序由系统软件包管理, 请通过系统软件包更新!";
constexpr const char* kCapabilities =
    "应用程序带有文件权限 (setcap), 请以 root 身份更新, 或更新后重新设置权限!";
constexpr const char* kNoFolder = "无法获得私有临时文件夹, 已取消更新!";
constexpr const char* kForeignSignature = "更新文件的签名不属于本程序, 已取消更新!";
constexpr const char* kEmptyFile = "更新文件为空, 已取消更新!";
constexpr const char* kNotNewer = "更新文件的版本不比当前版本新, 已取消更新!";
constexpr const char* kForeignProgram = "更新文件不是本系统可运行的程序, 已取消更新!";
constexpr const char* kFailed = "更新过程出错, 已保留原有版本!";

// The status line of a pass that ended the update.
const char* FinalText(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::NoFolder:
            return kNoFolder;
        case UpdateOutcome::NoKey:
            return kNoKey;
        case UpdateOutcome::NoSignature:
            return kNoSignature;
        case UpdateOutcome::BadSignature:
            return kBadSignature;
        case UpdateOutcome::ForeignSignature:
            return kForeignSignature;
        case UpdateOutcome::NoDigest:
            return kNoDigest;
        case UpdateOutcome::UpToDate:
            return kUpToDate;
        case UpdateOutcome::Updated:
            return kUpdated;
        case UpdateOutcome::PackageManaged:
            return kManaged;
        case UpdateOutcome::CapabilitiesKept:
            return kCapabilities;
        case UpdateOutcome::InstallFailed:
            return kInstallFailed;
        case UpdateOutcome::EmptyFile:
            return kEmptyFile;
        case UpdateOutcome::NotNewer:
            return kNotNewer;
        case UpdateOutcome::ForeignProgram:
            return kForeignProgram;
        case UpdateOutcome::Failed:
            return kFailed;
        case UpdateOutcome::DownloadFailed:  // not final: RunPass retries
            break;
    }
    return kInstallFailed;
}

}  // namespace

UpdateDlgServices DefaultUpdateServices(const std::string& handedFolder) {
    UpdateDlgServices services;
    services.download = [](const std::string& url, const std::string& path,
                           std::uint64_t maxBytes) {
        DownloadOptions options;
        options.maxBytes = maxBytes;
        return Download(url, path, options).has_value() ? 1 : 0;
    };
    services.verify = [](const std::string& file, const std::string& text, const std::string& key) {
        return VerifyFileSignature(file, text, key);
    };
    services.digest = [](const std::string& path, const std::function<void(const char*)>& report) {
        return CMD5::GetFileMD5(path, report);
    };
    services.install = InstallUpdate;
    services.fileVersion = FileVersionOf;
    services.runsHere = [](const std::string& download) { return CheckRunsHere(download); };
    services.restart = [](const std::string& program) { return StartProcess(program, {program}); };
    auto folder = OpenUpdateFolder(handedFolder);
    if (folder) {
        services.privateFolder = std::make_shared<const PrivateFolder>(std::move(*folder));
        services.tempFolder = services.privateFolder->Reach();
    } else {
        services.tempFolderProblem = folder.error().Describe();
    }
    services.updateUrl = UpdateUrl();
    services.publicKey = UpdatePublicKey();
    if (auto state = StateFolder()) services.stateFolder = std::move(*state);
    return services;
}

// Members are initialised in declaration order, and m_strUpdateUrl is declared before m_services,
// so the URL is copied before services is moved away. Swapping the declarations would read a
// moved-from string. m_strAppPath starts empty; the caller sets it before the first tick, since
// both the pass and the restart use it.
CAppUpdateDlg::CAppUpdateDlg(UpdateDlgServices services, QWidget* parent)
    : CDialog(kUpdateDialogTemplate, parent),
      m_strUpdateUrl(services.updateUrl),
      m_services(std::move(services)) {}

void CAppUpdateDlg::SetStatusText(const char* text) {
    if (auto* status = qobject_cast<QLabel*>(GetDlgItem(IDC_UPDATE_STATUS))) {
        status->setText(QString::fromUtf8(text));
    }
}

std::string CAppUpdateDlg::StatusText() const {
    const auto* status = qobject_cast<const QLabel*>(GetDlgItem(IDC_UPDATE_STATUS));
    return status != nullptr ? status->text().toStdString() : std::string();
}

BOOL CAppUpdateDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Blocks the event loop, and the timer starts only afterwards: by default 500 ms here, then a
    // 3000 ms period before the first pass.
    std::this_thread::sleep_for(m_services.firstWait);
    SetTimer(ID_TIMER_UPDATE, static_cast<unsigned>(m_services.tickPeriod.count()));
    return TRUE;
}

void CAppUpdateDlg::OnTimer(unsigned) {
    // A tick that comes while a pass waits in a message box is not a second pass.
    if (m_passRunning) return;
    m_passRunning = true;
    const std::string finalText = RunPass();
    m_passRunning = false;
    // Empty means a retry is due, so the timer is left running for the next tick.
    if (finalText.empty()) return;
    SetStatusText(finalText.c_str());
    Finish();
}

std::string CAppUpdateDlg::RunPass() {
    // The count starts at 1 and grows after each failed download: failures 1, 2 and 3 show their
    // own number and leave 4, so the following tick gives up without downloading.
    if (g_nTryCount > 3) return kGivingUp;
    // "open file error" and the like in a box; the timer ticks on beneath it.
    const auto report = [this](const char* text) {
        MessageBox(text, "Wardlyn", MB_OK | MB_ICONERROR);
    };
    const UpdateOutcome outcome = RunUpdatePass(m_services, m_strUpdateUrl, m_strAppPath, report);
    if (outcome == UpdateOutcome::DownloadFailed) {
        char text[128];
        std::snprintf(text, sizeof text, kRetry, g_nTryCount);
        SetStatusText(text);
        ++g_nTryCount;
        return {};
    }
    return FinalText(outcome);
}

void CAppUpdateDlg::Finish() {
    // Stopped first, so that no further tick can begin another pass while the window is closing.
    KillTimer(ID_TIMER_UPDATE);
    repaint();  // the final text is on screen for the wait, which blocks the event loop
    std::this_thread::sleep_for(m_services.finalWait);
    // Runs after failed updates too, starting whatever program is at m_strAppPath. The result is
    // stored before the close, so the caller can ask Restarted() afterwards.
    m_bRestarted = m_services.restart(m_strAppPath);
    if (!m_bRestarted) {
        OutputDebugStringA(("Cannot start " + m_strAppPath + " again\n").c_str());
    }
    SendMessage(WM_CLOSE, 0, 0);
}

}  // namespace wardlyn

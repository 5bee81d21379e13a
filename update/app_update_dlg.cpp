#include "update/app_update_dlg.h"

#include <QLabel>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/debug_output.h"
#include "platform/private_temp.h"
#include "platform/process_start.h"
#include "res/resource.h"
#include "update/download.h"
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

// The name that the maker's signature must record for the executable: the
// maker signs other files too (release notes, other products), and any of
// them would verify against the same key.
constexpr const char* kSignedName = "Wardlyn.exe";

std::string ReadSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

UpdateDlgServices DefaultUpdateServices(const std::string& handedFolder) {
    UpdateDlgServices services;
    services.download = [](const std::string& url, const std::string& path) {
        return DownloadFile(url.c_str(), path.c_str());
    };
    services.verify = [](const std::string& file, const std::string& text, const std::string& key) {
        return VerifyFileSignature(file, text, key);
    };
    services.digest = [](const std::string& path, const std::function<void(const char*)>& report) {
        return CMD5::GetFileMD5(path, report);
    };
    services.install = InstallUpdate;
    services.restart = [](const std::string& program) { return StartProcess(program, {program}); };
    auto folder = handedFolder.empty() ? PrivateFolder::Make() : PrivateFolder::Open(handedFolder);
    if (folder) {
        services.privateFolder = std::make_shared<const PrivateFolder>(std::move(*folder));
        services.tempFolder = services.privateFolder->Reach();
    } else {
        services.tempFolderProblem = folder.error().Describe();
    }
    services.updateUrl = UpdateUrl();
    services.publicKey = UpdatePublicKey();
    return services;
}

CAppUpdateDlg::CAppUpdateDlg(UpdateDlgServices services, QWidget* parent)
    : CDialog(IDD_UPDATE, parent),
      m_strUpdateUrl(services.updateUrl),
      m_services(std::move(services)) {}

void CAppUpdateDlg::Debug(const std::string& text) const {
    if (m_services.debug) {
        m_services.debug(text.c_str());
    } else {
        OutputDebugStringA(text.c_str());
    }
}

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
    if (finalText.empty()) return;
    SetStatusText(finalText.c_str());
    Finish();
}

std::string CAppUpdateDlg::RunPass() {
    if (g_nTryCount > 3) return kGivingUp;
    // Not a network failure: there is nowhere safe to put the download.
    if (m_services.tempFolder.empty()) {
        Debug("Update refused: no private folder: " + m_services.tempFolderProblem + "\n");
        return kNoFolder;
    }

    const std::string download = m_services.tempFolder + "Wardlyn.upd";
    if (m_services.download(m_strUpdateUrl, download) == 0) {
        char text[128];
        std::snprintf(text, sizeof text, kRetry, g_nTryCount);
        SetStatusText(text);
        ++g_nTryCount;
        return {};
    }
    return CheckAndInstall(download);
}

std::string CAppUpdateDlg::CheckAndInstall(const std::string& download) {
    // Only the maker's signed file is installed.
    if (m_services.publicKey.empty()) {
        Debug("Update refused: no public key is configured to check its signature\n");
        return kNoKey;
    }
    const std::string signature = download + ".minisig";
    if (m_services.download(SignatureUrl(m_strUpdateUrl), signature) == 0) {
        Debug("Update refused: no signature at " + SignatureUrl(m_strUpdateUrl) + "\n");
        return kNoSignature;
    }
    const SignatureCheck check =
        m_services.verify(download, ReadSmallFile(signature), m_services.publicKey);
    if (!check.ok) {
        Debug("Update refused: " + check.text + "\n");
        return kBadSignature;
    }
    if (const std::string signedName = SignedFileName(check.trustedComment);
        signedName != kSignedName) {
        Debug("Update refused: the signature is for '" + signedName + "', not " + kSignedName +
              "\n");
        return kForeignSignature;
    }

    // "open file error" and the like in a box; the timer ticks on beneath it.
    const auto report = [this](const char* text) {
        MessageBox(text, "Wardlyn", MB_OK | MB_ICONERROR);
    };
    const std::string installedDigest = m_services.digest(m_strAppPath, report);
    const std::string downloadDigest = m_services.digest(download, report);
    if (downloadDigest.empty()) return kNoDigest;
    if (installedDigest == downloadDigest) return kUpToDate;

    const InstallResult installed = m_services.install(download, m_strAppPath);
    if (installed.outcome == InstallOutcome::Installed) return kUpdated;
    Debug("Update not installed: " + installed.text + "\n");
    switch (installed.outcome) {
        case InstallOutcome::PackageManaged:
            return kManaged;
        case InstallOutcome::CapabilitiesKept:
            return kCapabilities;
        default:
            return kInstallFailed;
    }
}

void CAppUpdateDlg::Finish() {
    KillTimer(ID_TIMER_UPDATE);
    repaint();  // the final text is on screen for the wait, which blocks the event loop
    std::this_thread::sleep_for(m_services.finalWait);
    m_services.restart(m_strAppPath);
    SendMessage(WM_CLOSE, 0, 0);
}

}  // namespace wardlyn

#include "update/update_pass.h"

#include <fstream>
#include <sstream>

#include "platform/debug_output.h"
#include "update/update_source.h"

namespace wardlyn {

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class Pass {
public:
    Pass(const UpdateServices& services, const std::string& updateUrl, const std::string& appPath,
         const std::function<void(const char*)>& report)
        : m_services(services), m_updateUrl(updateUrl), m_appPath(appPath), m_report(report) {}

    UpdateOutcome Run() {
        // Not a network failure: there is nowhere safe to put the download.
        if (m_services.tempFolder.empty()) {
            Debug("Update refused: no private folder: " + m_services.tempFolderProblem + "\n");
            return UpdateOutcome::NoFolder;
        }
        const std::string download = m_services.tempFolder + "Wardlyn.upd";
        if (m_services.download(m_updateUrl, download) == 0) return UpdateOutcome::DownloadFailed;
        return CheckAndInstall(download);
    }

private:
    UpdateOutcome CheckAndInstall(const std::string& download) {
        // Only the maker's signed file is installed.
        if (m_services.publicKey.empty()) {
            Debug("Update refused: no public key is configured to check its signature\n");
            return UpdateOutcome::NoKey;
        }
        const std::string signature = download + ".minisig";
        if (m_services.download(SignatureUrl(m_updateUrl), signature) == 0) {
            Debug("Update refused: no signature at " + SignatureUrl(m_updateUrl) + "\n");
            return UpdateOutcome::NoSignature;
        }
        const Result<Verified> verified =
            m_services.verify(download, ReadSmallFile(signature), m_services.publicKey);
        if (!verified) {
            Debug("Update refused: " + verified.error().Describe() + "\n");
            return UpdateOutcome::BadSignature;
        }
        if (const std::string signedName = SignedFileName(verified->trustedComment);
            signedName != kSignedUpdateName) {
            Debug("Update refused: the signature is for '" + signedName + "', not " +
                  kSignedUpdateName + "\n");
            return UpdateOutcome::ForeignSignature;
        }

        // Both digests are asked for, so each failure is told.
        const std::string installedDigest = m_services.digest(m_appPath, m_report);
        const std::string downloadDigest = m_services.digest(download, m_report);
        if (downloadDigest.empty()) return UpdateOutcome::NoDigest;
        if (installedDigest == downloadDigest) return UpdateOutcome::UpToDate;

        const Result<void> installed = m_services.install(download, m_appPath);
        if (installed) return UpdateOutcome::Updated;
        Debug("Update not installed: " + installed.error().Describe() + "\n");
        switch (installed.error().kind) {
            case ErrorKind::Refused:
                return UpdateOutcome::PackageManaged;
            case ErrorKind::Unsupported:
                return UpdateOutcome::CapabilitiesKept;
            default:
                return UpdateOutcome::InstallFailed;
        }
    }

    void Debug(const std::string& text) const {
        if (m_services.debug) {
            m_services.debug(text.c_str());
        } else {
            OutputDebugStringA(text.c_str());
        }
    }

    const UpdateServices& m_services;
    const std::string& m_updateUrl;
    const std::string& m_appPath;
    const std::function<void(const char*)>& m_report;
};

}  // namespace

UpdateOutcome RunUpdatePass(const UpdateServices& services, const std::string& updateUrl,
                            const std::string& appPath,
                            const std::function<void(const char*)>& report) {
    return Pass(services, updateUrl, appPath, report).Run();
}

}  // namespace wardlyn

#include "update/update_pass.h"

#include <sys/stat.h>

#include <exception>

#include "platform/debug_output.h"
#include "platform/posix/small_file.h"
#include "update/install_stamp.h"
#include "update/update_source.h"

namespace wardlyn {

namespace {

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
        if (m_services.download(m_updateUrl, download, kMaxExecutableBytes) == 0) {
            return UpdateOutcome::DownloadFailed;
        }
        return CheckAndInstall(download);
    }

    void Debug(const std::string& text) const {
        if (m_services.debug) {
            m_services.debug(text.c_str());
        } else {
            OutputDebugStringA(text.c_str());
        }
    }

private:
    UpdateOutcome CheckAndInstall(const std::string& download) {
        // A signed empty file would leave nothing to start again.
        if (struct stat status{}; ::stat(download.c_str(), &status) == 0 && status.st_size == 0) {
            Debug("Update refused: the download is empty\n");
            return UpdateOutcome::EmptyFile;
        }
        // Only the maker's signed file is installed.
        if (m_services.publicKey.empty()) {
            Debug("Update refused: no public key is configured to check its signature\n");
            return UpdateOutcome::NoKey;
        }
        const auto signature = FetchSignature(download + ".minisig");
        if (!signature) return UpdateOutcome::NoSignature;
        const Result<Verified> verified =
            m_services.verify(download, *signature, m_services.publicKey);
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

        // The maker signs its builds for other systems under the same name;
        // put in place, one would leave nothing that starts again. Before the
        // versions: a Windows file's version block orders as well as ours.
        if (const Result<void> runs = m_services.runsHere(download); !runs) {
            Debug("Update refused: " + runs.error().Describe() + "\n");
            return UpdateOutcome::ForeignProgram;
        }

        const std::optional<std::uint64_t> signedTime = SignedTimestamp(verified->trustedComment);
        const std::string notNewer =
            NotNewerReason({m_services.fileVersion(m_appPath), m_services.fileVersion(download),
                            signedTime, LoadInstallStamp(m_services.stateFolder)});
        if (!notNewer.empty()) {
            Debug("Update refused: " + notNewer + "\n");
            return UpdateOutcome::NotNewer;
        }
        return Install(download, signedTime);
    }

    // The signature's text: a few hundred bytes, so the download stops at a
    // few KiB and no more than that is ever read.
    std::optional<std::string> FetchSignature(const std::string& path) const {
        const std::string url = SignatureUrl(m_updateUrl);
        if (m_services.download(url, path, kMaxSignatureFileBytes) == 0) {
            Debug("Update refused: no signature at " + url + "\n");
            return std::nullopt;
        }
        auto text = ReadSmallFile(path, kMaxSignatureFileBytes);
        if (!text) {
            Debug("Update refused: " + text.error().Describe() + "\n");
            return std::nullopt;
        }
        return std::move(*text);
    }

    UpdateOutcome Install(const std::string& download, std::optional<std::uint64_t> signedTime) {
        const Result<void> installed = m_services.install(download, m_appPath);
        if (installed) {
            // Kept for ordering the next build by time; losing it only
            // loosens that ordering, so it does not undo the update.
            if (signedTime && !m_services.stateFolder.empty()) {
                if (auto saved = SaveInstallStamp(m_services.stateFolder, *signedTime); !saved)
                    Debug("Cannot record the update's signed time: " + saved.error().Describe() +
                          "\n");
            }
            return UpdateOutcome::Updated;
        }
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

    const UpdateServices& m_services;
    const std::string& m_updateUrl;
    const std::string& m_appPath;
    const std::function<void(const char*)>& m_report;
};

}  // namespace

UpdateOutcome RunUpdatePass(const UpdateServices& services, const std::string& updateUrl,
                            const std::string& appPath,
                            const std::function<void(const char*)>& report) {
    Pass pass(services, updateUrl, appPath, report);
    // Whatever breaks a pass off, the update must still end by starting the
    // installed program again: a copy that died here would leave nothing
    // running to protect the gateway.
    try {
        return pass.Run();
    } catch (const std::exception& broken) {
        pass.Debug(std::string("Update broken off: ") + broken.what() + "\n");
    } catch (...) {
        pass.Debug("Update broken off\n");
    }
    return UpdateOutcome::Failed;
}

}  // namespace wardlyn

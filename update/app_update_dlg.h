#pragma once

// Update mode's only window: a small box with one status line. Each tick of
// its timer makes one pass: download the newest executable and its
// signature, check the signature, compare digests, put the new file in
// place; three failed downloads end in giving up. Every ending but a
// dismissal starts the installed program again and closes the box.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/dialog.h"
#include "platform/private_temp.h"
#include "update/install_update.h"
#include "update/signature.h"

namespace wardlyn {

// The number of the download attempt that the next tick makes.
extern int g_nTryCount;

inline constexpr unsigned ID_TIMER_UPDATE = 2;

// What the dialog reaches outside itself; tests put fakes in.
struct UpdateDlgServices {
    std::function<int(const std::string& url, const std::string& path)> download;
    std::function<SignatureCheck(const std::string& file, const std::string& signatureText,
                                 const std::string& publicKey)>
        verify;
    // The file's MD5 text, empty when it failed; failures are told to report.
    std::function<std::string(const std::string& path,
                              const std::function<void(const char*)>& report)>
        digest;
    std::function<InstallResult(const std::string& download, const std::string& installed)> install;
    std::function<bool(const std::string& program)> restart;  // started with no argument
    std::function<void(const char*)> debug;
    std::string tempFolder;         // with its trailing "/"; empty when there is no private one
    std::string tempFolderProblem;  // why there is none, for the log
    std::shared_ptr<const PrivateFolder>
        privateFolder;  // the descriptor tempFolder reaches through
    std::string updateUrl;
    std::string publicKey;
    std::chrono::milliseconds firstWait{500};
    std::chrono::milliseconds tickPeriod{3000};
    std::chrono::milliseconds finalWait{3000};
};

// The real services: libcurl, minisign over libsodium, MD5, the private
// temporary folder (the one the hand-off named, else one of our own) and
// the build's (or the user's) update source.
UpdateDlgServices DefaultUpdateServices(const std::string& handedFolder = {});

class CAppUpdateDlg : public CDialog {
public:
    explicit CAppUpdateDlg(UpdateDlgServices services, QWidget* parent = nullptr);

    std::string m_strUpdateUrl;
    std::string m_strAppPath;

    virtual void SetStatusText(const char* text);
    std::string StatusText() const;

protected:
    BOOL OnInitDialog() override;
    void OnTimer(unsigned id) override;

private:
    // One pass; the final status text when the update is over, else empty.
    std::string RunPass();
    std::string CheckAndInstall(const std::string& download);
    void Finish();
    void Debug(const std::string& text) const;

    UpdateDlgServices m_services;
    bool m_passRunning = false;
};

}  // namespace wardlyn

#pragma once

// Update mode's only window: a small box with one status line. Each tick of
// its timer makes one pass: download the newest executable and its
// signature, check the signature, compare digests, put the new file in
// place; three failed downloads end in giving up. Every ending but a
// dismissal starts the installed program again and closes the box.

#include <chrono>
#include <functional>
#include <string>

#include "platform/dialog.h"
#include "update/update_pass.h"

namespace wardlyn {

// The number of the download attempt that the next tick makes.
extern int g_nTryCount;

inline constexpr unsigned ID_TIMER_UPDATE = 2;

// What the dialog reaches outside itself, the pass's services among them;
// tests put fakes in.
struct UpdateDlgServices : UpdateServices {
    std::function<bool(const std::string& program)> restart;  // started with no argument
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

    // True once the installed program was started again. The window left its
    // pin in place for it; without a restart the caller lifts that pin.
    bool Restarted() const { return m_bRestarted; }

protected:
    BOOL OnInitDialog() override;
    void OnTimer(unsigned id) override;

private:
    // One pass; the final status text when the update is over, else empty.
    std::string RunPass();
    void Finish();

    UpdateDlgServices m_services;
    bool m_passRunning = false;
    bool m_bRestarted = false;
};

}  // namespace wardlyn

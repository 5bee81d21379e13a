#pragma once

// The question a person answers when two MACs claim the gateway: a line that
// says what is asked and one button per MAC ("信任 <MAC> (<maker>)"). The
// window shows it while the conflict lasts; the choice goes to whoever
// settles it (the service, or the window's own keeper).

#include <functional>
#include <string>

#include "app/state_view.h"
#include "platform/dialog.h"

namespace wardlyn {

class CTrustDlg : public CDialog {
public:
    using Choose = std::function<void(const std::string& gateway, const std::string& mac)>;

    CTrustDlg(Choose choose, QWidget* parent);

    // The question to show; its first kTrustButtons MACs get a button.
    void SetChoice(const TrustChoice& choice);
    const TrustChoice& Choice() const { return m_choice; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnOK() override {}               // Enter never chooses for the person
    void OnCancel() override { hide(); }  // asked again when the window is shown

private:
    Choose m_choose;
    TrustChoice m_choice;
};

}  // namespace wardlyn

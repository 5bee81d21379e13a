#include "app/trust_dlg.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "res/resource.h"
#include "res/templates.h"

namespace wardlyn {

CTrustDlg::CTrustDlg(Choose choose, QWidget* parent)
    : CDialog(kTrustDialogTemplate, parent), m_choose(std::move(choose)) {}

BOOL CTrustDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (auto* note = qobject_cast<QLabel*>(GetDlgItem(IDC_TRUST_NOTE))) note->setWordWrap(true);
    return TRUE;
}

void CTrustDlg::SetChoice(const TrustChoice& choice) {
    m_choice = choice;
    if (auto* note = qobject_cast<QLabel*>(GetDlgItem(IDC_TRUST_NOTE))) {
        note->setText(QString::fromStdString(choice.note));
    }
    for (int place = 0; place < kTrustButtons; ++place) {
        auto* button = qobject_cast<QPushButton*>(GetDlgItem(IDC_TRUST_FIRST + place));
        if (button == nullptr) continue;
        const bool used = place < std::ssize(choice.buttons);
        const QString text = used ? QString::fromStdString(choice.buttons[place]) : QString();
        button->setText(text);
        button->setAccessibleName(text);
        button->setVisible(used);
    }
    // As tall as the buttons it shows, with the gap between two of them below.
    const auto& controls = kTrustDialogTemplate.controls;
    const int shown = std::clamp<int>(static_cast<int>(choice.buttons.size()), 1, kTrustButtons);
    const ControlTemplate& last = controls[shown];
    const int gap = controls[2].y - (controls[1].y + controls[1].cy);
    setFixedSize(width(), DialogUnitsToPixelsY(last.y + last.cy + gap));
}

bool CTrustDlg::OnCommand(int id) {
    const int place = id - IDC_TRUST_FIRST;
    if (place >= 0 && place < kTrustButtons && place < std::ssize(m_choice.macs)) {
        // Copied: the choice may change while it is being answered.
        const TrustChoice chosen = m_choice;
        if (m_choose) m_choose(chosen.gateway, chosen.macs[place]);
        return true;
    }
    return CDialog::OnCommand(id);
}

}  // namespace wardlyn

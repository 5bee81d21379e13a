#include "platform/message_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <algorithm>
#include <vector>

#include "platform/windows_vocabulary.h"

namespace wardlyn {

namespace {

QMessageBox::Icon IconOf(unsigned type) {
    switch (type & 0xF0) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

class QtBoxes final : public IMessageBoxes {
public:
    int Show(QWidget* owner, const char* text, const char* caption, unsigned type) override {
        QMessageBox box(IconOf(type), QString::fromUtf8(caption), QString::fromUtf8(text),
                        QMessageBox::NoButton, owner);
        box.setObjectName("messageBox");
        // Above an owner that stays on top, or the owner shown again covers
        // the box that takes its clicks.
        if (owner != nullptr && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        }
        // The program speaks Chinese whatever the desktop's language.
        box.addButton("确定", QMessageBox::AcceptRole);
        QPushButton* cancel = nullptr;
        if ((type & 0x0F) == MB_OKCANCEL) cancel = box.addButton("取消", QMessageBox::RejectRole);
        const OpenBox open(m_open, box);
        box.exec();
        if (open.Ended()) return IDCANCEL;
        return cancel != nullptr && box.clickedButton() == cancel ? IDCANCEL : IDOK;
    }

    void RaiseOpen() override {
        // The innermost box last: it is the one that takes the clicks.
        for (const Open& open : m_open) {
            open.box->raise();
            open.box->activateWindow();
        }
    }

    void EndOpen() override {
        // Innermost first: an outer box's loop returns only after the inner ones.
        for (auto open = m_open.rbegin(); open != m_open.rend(); ++open) {
            open->ended = true;
            open->box->done(QMessageBox::Cancel);
        }
    }

private:
    struct Open {
        QMessageBox* box;
        bool ended = false;
    };

    // A box on the list while its loop runs.
    class OpenBox {
    public:
        OpenBox(std::vector<Open>& open, QMessageBox& box) : m_open(open), m_box(&box) {
            m_open.push_back({.box = &box});
        }
        ~OpenBox() {
            std::erase_if(m_open, [this](const Open& open) { return open.box == m_box; });
        }
        bool Ended() const {
            const auto found = std::ranges::find(m_open, m_box, &Open::box);
            return found != m_open.end() && found->ended;
        }
        OpenBox(const OpenBox&) = delete;
        OpenBox& operator=(const OpenBox&) = delete;

    private:
        std::vector<Open>& m_open;
        QMessageBox* m_box;
    };

    std::vector<Open> m_open;
};

}  // namespace

IMessageBoxes& QtMessageBoxes() {
    static QtBoxes boxes;
    return boxes;
}

}  // namespace wardlyn

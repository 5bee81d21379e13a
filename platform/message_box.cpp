#include "platform/message_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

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
        // The program speaks Chinese whatever the desktop's language.
        box.addButton("确定", QMessageBox::AcceptRole);
        QPushButton* cancel = nullptr;
        if ((type & 0x0F) == MB_OKCANCEL) cancel = box.addButton("取消", QMessageBox::RejectRole);
        box.exec();
        return cancel != nullptr && box.clickedButton() == cancel ? IDCANCEL : IDOK;
    }
};

}  // namespace

IMessageBoxes& QtMessageBoxes() {
    static QtBoxes boxes;
    return boxes;
}

}  // namespace wardlyn

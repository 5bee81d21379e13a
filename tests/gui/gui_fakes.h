#pragma once

// Recording stand-ins for what the dialogs reach outside themselves: the
// tray shell and menu, the link opener, message boxes.

#include <deque>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "res/resource.h"
#include "res/templates.h"
#include "ui/link_opener.h"
#include "ui/tray_shell.h"

namespace wardlyn::testing {

class RecordingTrayShell final : public ITrayShell {
public:
    struct Call {
        unsigned message;
        NOTIFYICONDATAA data;
    };
    bool Shell_NotifyIconA(unsigned message, const NOTIFYICONDATAA& data) override {
        calls.push_back({message, data});
        return accept;
    }
    std::vector<Call> calls;
    bool accept = true;
};

class ScriptedMenuHost final : public ITrayMenuHost {
public:
    const MenuTemplate* LoadMenuA(int id) override {
        return id == kTrayMenuTemplate.id ? &kTrayMenuTemplate : nullptr;
    }
    ScreenPoint GetCursorPos() override { return {100, 200}; }
    int TrackPopupMenu(std::span<const MenuItemTemplate>, std::size_t, ScreenPoint) override {
        ++menusShown;
        return choice;
    }
    int choice = 0;  // what the user picks; 0 dismisses
    int menusShown = 0;
};

class RecordingOpener final : public ILinkOpener {
public:
    bool Open(const std::string& target) override {
        opened.push_back(target);
        return accept;
    }
    std::vector<std::string> opened;
    bool accept = true;
};

// Answers boxes from a script; IDOK when the script is empty.
class ScriptedBoxes final : public IMessageBoxes {
public:
    struct Shown {
        std::string text;
        std::string caption;
        unsigned type;
    };
    int Show(QWidget*, const char* text, const char* caption, unsigned type) override {
        shown.push_back({text, caption, type});
        if (answers.empty()) return IDOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<Shown> shown;
    std::deque<int> answers;
};

}  // namespace wardlyn::testing

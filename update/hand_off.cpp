#include "update/hand_off.h"

#include "platform/debug_output.h"
#include "update/file_replace.h"

namespace wardlyn {

namespace {

constexpr const char* kCopyName = "Update.arp";

}  // namespace

Result<PrivateFolder> OpenUpdateFolder(const std::string& named) {
    return named.empty() ? PrivateFolder::Make() : PrivateFolder::Open(named);
}

Result<void> HandOffUpdate(const std::string& program, const PrivateFolder& folder,
                           const HandOffSteps& steps) {
    // Through the folder's descriptor: the checked folder is the one used.
    const std::string copy = folder.Reach() + kCopyName;
    Result<void> copied = ReplaceFile(program, copy, 0700);

    if (steps.leave) steps.leave();
    if (!copied) {
        // Never start a copy left over from an earlier hand-off.
        const std::string text =
            "Cannot copy the program for the update: " + copied.error().Describe() + "\n";
        if (steps.debug) {
            steps.debug(text.c_str());
        } else {
            OutputDebugStringA(text.c_str());
        }
        return copied;
    }
    // The copy learns its folder by name and checks it again itself.
    const std::string copyName = folder.Path() + "/" + kCopyName;
    if (!steps.start(copy, {copyName, program, folder.Path()}, folder.Reach())) {
        return Fail(ErrorKind::System, "start " + copyName);
    }
    return {};
}

}  // namespace wardlyn

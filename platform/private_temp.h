#pragma once

#include <string>

#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

// The user's private temporary folder: a directory of this user, mode 0700,
// no link, opened once and checked on the open descriptor. Everything in it
// is reached through that descriptor (Reach()), so the folder cannot be
// swapped between the check and the use.
class PrivateFolder {
public:
    // $XDG_RUNTIME_DIR/wardlyn when the runtime folder is this user's own
    // and private (also with raised capabilities: it is checked, not
    // trusted), else a fresh folder of our own in the temporary folder
    // ("/tmp/wardlyn-XXXXXX"), which nobody can have made first. The
    // runtime folder itself is never made. The reason when neither works.
    static Result<PrivateFolder> Make();

    // An existing folder handed over by name (the update hand-off passes
    // its folder to the copy): checked as Make checks its own.
    static Result<PrivateFolder> Open(const std::string& path);

    // The folder's name, for another process ("/run/user/1000/wardlyn").
    const std::string& Path() const { return m_path; }
    // The folder through this process's descriptor, with a trailing "/"
    // ("/proc/self/fd/7/"): file names appended to it never walk Path again.
    std::string Reach() const;
    int Fd() const { return m_folder.Get(); }

private:
    PrivateFolder(UniqueFd folder, std::string path)
        : m_folder(std::move(folder)), m_path(std::move(path)) {}

    UniqueFd m_folder;
    std::string m_path;
};

}  // namespace wardlyn

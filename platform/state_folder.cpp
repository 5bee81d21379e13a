/*
 * Chooses a base folder, creates wardlyn below it and hands back the path once stat confirms a
 * directory. A failed mkdir or stat comes back as an error.
 */
#include "platform/state_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace wardlyn {

namespace {

std::string HomeFolder() {
    // A relative HOME is passed over, since its meaning would change with the current folder.
    if (const char* home = ::secure_getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

// mkdir -p with mode 0700 for what it makes.
Result<void> MakeFolders(const std::string& path) {
    // The search starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b".
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return FailErrno(errno, "mkdir " + part);
        }
        // Tested after mkdir, so that the last part is made too.
        if (slash == std::string::npos) return {};
    }
}

}  // namespace

Result<std::string> StateFolder() {
    std::string base;
    if (const char* state = ::secure_getenv("XDG_STATE_HOME");
        state != nullptr && state[0] == '/') {
        base = state;
    } else if (const std::string home = HomeFolder(); !home.empty()) {
        base = home + "/.local/state";
    } else {
        return Fail(ErrorKind::NotFound, "no home folder to keep the state in");
    }
    const std::string folder = base + "/wardlyn";
    if (Result<void> made = MakeFolders(folder); !made) return Fail(std::move(made.error()));
    struct stat status {};
    // mkdir gives EEXIST for a plain file as well, so the type is checked here.
    if (::stat(folder.c_str(), &status) != 0) return FailErrno(errno, "stat " + folder);
    if (!S_ISDIR(status.st_mode)) return Fail(ErrorKind::InvalidArgument, folder + " is no folder");
    return folder;
}

}  // namespace wardlyn

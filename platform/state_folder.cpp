#include "platform/state_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/posix/unique_fd.h"
#include "platform/process_hardening.h"

namespace wardlyn {

namespace {

constexpr std::string_view kFolderName = "wardlyn";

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

// A user's own folders, as the user's environment names them.
Result<std::string> UserStateFolder() {
    std::string base;
    if (const char* state = ::secure_getenv("XDG_STATE_HOME");
        state != nullptr && state[0] == '/') {
        base = state;
    } else if (const std::string home = HomeFolder(); !home.empty()) {
        base = home + "/.local/state";
    } else {
        return Fail(ErrorKind::NotFound, "no home folder to keep the state in");
    }
    const std::string folder = base + "/" + std::string(kFolderName);
    if (Result<void> made = MakeFolders(folder); !made) return Fail(std::move(made.error()));
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return FailErrno(errno, "stat " + folder);
    if (!S_ISDIR(status.st_mode)) return Fail(ErrorKind::InvalidArgument, folder + " is no folder");
    return folder;
}

// The first entry of systemd's colon-separated $STATE_DIRECTORY, empty when
// there is none.
std::string ServiceFolderNamed() {
    const char* folders = ::secure_getenv("STATE_DIRECTORY");
    if (folders == nullptr) return {};
    return std::string(folders, std::strcspn(folders, ":"));
}

// Root's own folder: from root's account, never from the environment that
// su or sudo -E carried over from a user.
Result<std::string> RootStateFolder() {
    if (const std::string service = ServiceFolderNamed();
        service.starts_with('/') &&
        std::string_view(service).substr(service.rfind('/') + 1) == kFolderName) {
        if (Result<void> own = OpenOwnFolder(service, ::geteuid()); !own) {
            return Fail(std::move(own.error()));
        }
        return service;
    }
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
        return Fail(ErrorKind::NotFound, "no home folder in root's account to keep the state in");
    }
    std::string folder = entry->pw_dir;
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    folder += (folder == "/" ? "" : "/") + std::string(".local/state/") + std::string(kFolderName);
    if (Result<void> own = OpenOwnFolder(folder, ::geteuid()); !own) {
        return Fail(std::move(own.error()));
    }
    return folder;
}

// Opens name in parent without following a link, as a folder; makes it with
// mode 0700 first when it is missing.
Result<UniqueFd> OpenFolderIn(int parent, const std::string& name, const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd folder(::openat(parent, name.c_str(), kFlags));
    if (!folder.Valid() && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
            return FailErrno(errno, "mkdir " + path);
        }
        folder = UniqueFd(::openat(parent, name.c_str(), kFlags));
    }
    if (!folder.Valid()) {
        // O_NOFOLLOW on a link says ELOOP, O_DIRECTORY on anything else ENOTDIR.
        if (errno == ELOOP || errno == ENOTDIR) {
            return Fail(ErrorKind::Refused, path + " is a link or no folder: it is not followed");
        }
        return FailErrno(errno, "open " + path);
    }
    return folder;
}

Result<void> CheckFolder(int folder, const std::string& path, uid_t owner, bool last) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) return FailErrno(errno, "stat " + path);
    const bool ownerFits = status.st_uid == owner || (!last && status.st_uid == 0);
    if (!ownerFits) {
        return Fail(ErrorKind::Refused, path + " belongs to uid " + std::to_string(status.st_uid) +
                                            ", not to uid " + std::to_string(owner));
    }
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (last || (status.st_mode & S_ISVTX) == 0)) {
        return Fail(ErrorKind::Refused, path + " may be written by others");
    }
    return {};
}

}  // namespace

Result<void> OpenOwnFolder(const std::string& path, uid_t owner) {
    if (!path.starts_with('/')) {
        return Fail(ErrorKind::InvalidArgument, "'" + path + "' is not an absolute path");
    }
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return FailErrno(errno, "open /");
    std::string reached;
    std::size_t at = 1;
    bool last = path.find_first_not_of('/') == std::string::npos;
    if (Result<void> fits = CheckFolder(folder.Get(), "/", owner, last); !fits) return fits;
    while (!last) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        at = path.find_first_not_of('/', end);
        last = at == std::string::npos;
        if (name == "." || name == "..") {
            return Fail(ErrorKind::InvalidArgument, "'" + path + "' has a '" + name + "' in it");
        }
        reached += "/" + name;
        auto next = OpenFolderIn(folder.Get(), name, reached);
        if (!next) return Fail(std::move(next.error()));
        if (Result<void> fits = CheckFolder(next->Get(), reached, owner, last); !fits) return fits;
        folder = std::move(*next);
    }
    return {};
}

Result<std::string> StateFolder() {
    if (::geteuid() == 0) return RootStateFolder();
    return UserStateFolder();
}

Result<std::string> KnowledgeFolder() {
    if (IsSecureExecution()) {
        return Fail(ErrorKind::Refused,
                    "a process with raised capabilities keeps no state: every folder it could "
                    "take is its caller's to write");
    }
    return StateFolder();
}

Result<std::string> ServiceKnowledgeFolder() {
    if (::geteuid() != 0 && !IsSecureExecution()) {
        // The service's own user, for whom systemd made the folder.
        if (std::string service = ServiceFolderNamed(); !service.empty()) return service;
    }
    return KnowledgeFolder();
}

}  // namespace wardlyn

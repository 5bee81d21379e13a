#include "platform/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace wardlyn {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether the open folder is private to this user.
Result<void> CheckPrivacy(int folder, const std::string& path) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return FailErrno(errno, "fstat " + path);
    if (!S_ISDIR(info.st_mode)) {
        return Fail(ErrorKind::InvalidArgument, path + " is not a directory");
    }
    if (info.st_uid != ::geteuid()) {
        return Fail(ErrorKind::PermissionDenied, path + " belongs to another user");
    }
    if ((info.st_mode & 0077) != 0) {
        return Fail(ErrorKind::PermissionDenied, path + " is open to other users");
    }
    return {};
}

Result<UniqueFd> OpenChecked(int at, const std::string& name, const std::string& path) {
    UniqueFd folder(::openat(at, name.c_str(), kFolderFlags));
    if (!folder.Valid()) return FailErrno(errno, "open " + path);
    if (auto checked = CheckPrivacy(folder.Get(), path); !checked) return Fail(checked.error());
    return folder;
}

// "wardlyn" in the login session's runtime folder, made when missing.
Result<UniqueFd> OpenInRuntimeFolder(const std::string& runtime) {
    auto parent = OpenChecked(AT_FDCWD, runtime, runtime);
    if (!parent) return Fail(parent.error());
    if (::mkdirat(parent->Get(), "wardlyn", 0700) != 0 && errno != EEXIST) {
        return FailErrno(errno, "mkdir " + runtime + "/wardlyn");
    }
    return OpenChecked(parent->Get(), "wardlyn", runtime + "/wardlyn");
}

}  // namespace

Result<PrivateFolder> PrivateFolder::Make() {
    Error runtimeProblem{ErrorKind::InvalidArgument, 0, "XDG_RUNTIME_DIR is not set"};
    // Plain getenv, also in a privileged process: the folder is only used
    // when it proves to be this user's own private one.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        auto folder = OpenInRuntimeFolder(runtime);
        if (folder) return PrivateFolder(std::move(*folder), std::string(runtime) + "/wardlyn");
        runtimeProblem = folder.error();
    }

    const char* temporary = ::secure_getenv("TMPDIR");
    std::string pattern = (temporary != nullptr && temporary[0] == '/') ? temporary : "/tmp";
    pattern += "/wardlyn-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        const int errnum = errno;
        // Both reasons are told: why not the runtime folder, why no fresh one.
        return FailErrno(errnum, runtimeProblem.Describe() + "; mkdtemp " + pattern);
    }
    const std::string path(name.data());
    auto folder = OpenChecked(AT_FDCWD, path, path);
    if (!folder) return Fail(folder.error());
    return PrivateFolder(std::move(*folder), path);
}

Result<PrivateFolder> PrivateFolder::Open(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty() || name[0] != '/') {
        return Fail(ErrorKind::InvalidArgument, "'" + path + "' is not an absolute path");
    }
    auto folder = OpenChecked(AT_FDCWD, name, name);
    if (!folder) return Fail(folder.error());
    return PrivateFolder(std::move(*folder), name);
}

std::string PrivateFolder::Reach() const {
    return "/proc/self/fd/" + std::to_string(m_folder.Get()) + "/";
}

}  // namespace wardlyn

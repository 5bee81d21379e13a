#include "platform/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wardlyn {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Why the open folder is not private to this user, or an empty text.
std::string PrivacyProblem(int folder, const std::string& path) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return Failure("fstat " + path);
    if (!S_ISDIR(info.st_mode)) return path + " is not a directory";
    if (info.st_uid != ::geteuid()) return path + " belongs to another user";
    if ((info.st_mode & 0077) != 0) return path + " is open to other users";
    return {};
}

std::expected<UniqueFd, std::string> OpenChecked(int at, const std::string& name,
                                                 const std::string& path) {
    UniqueFd folder(::openat(at, name.c_str(), kFolderFlags));
    if (!folder.Valid()) return std::unexpected(Failure("open " + path));
    if (std::string problem = PrivacyProblem(folder.Get(), path); !problem.empty()) {
        return std::unexpected(std::move(problem));
    }
    return folder;
}

// "wardlyn" in the login session's runtime folder, made when missing.
std::expected<UniqueFd, std::string> OpenInRuntimeFolder(const std::string& runtime) {
    auto parent = OpenChecked(AT_FDCWD, runtime, runtime);
    if (!parent) return std::unexpected(parent.error());
    if (::mkdirat(parent->Get(), "wardlyn", 0700) != 0 && errno != EEXIST) {
        return std::unexpected(Failure("mkdir " + runtime + "/wardlyn"));
    }
    return OpenChecked(parent->Get(), "wardlyn", runtime + "/wardlyn");
}

}  // namespace

std::expected<PrivateFolder, std::string> PrivateFolder::Make() {
    std::string runtimeProblem = "XDG_RUNTIME_DIR is not set";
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
        return std::unexpected(runtimeProblem + "; " + Failure("mkdtemp " + pattern));
    }
    const std::string path(name.data());
    auto folder = OpenChecked(AT_FDCWD, path, path);
    if (!folder) return std::unexpected(folder.error());
    return PrivateFolder(std::move(*folder), path);
}

std::expected<PrivateFolder, std::string> PrivateFolder::Open(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty() || name[0] != '/')
        return std::unexpected("'" + path + "' is not an absolute path");
    auto folder = OpenChecked(AT_FDCWD, name, name);
    if (!folder) return std::unexpected(folder.error());
    return PrivateFolder(std::move(*folder), name);
}

std::string PrivateFolder::Reach() const {
    return "/proc/self/fd/" + std::to_string(m_folder.Get()) + "/";
}

}  // namespace wardlyn

#include "platform/private_temp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process_hardening.h"

namespace wardlyn {

std::string EnsurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return "mkdir " + path + ": " + std::strerror(errno);
    }
    // lstat: a link planted in a shared folder must not be followed.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "lstat " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return path + " is not a directory";
    if (info.st_uid != ::geteuid()) return path + " belongs to another user";
    if ((info.st_mode & 0077) != 0) return path + " is open to other users";
    return {};
}

std::string GetTempPath(std::string* error) {
    std::string folder;
    const char* runtime = IsSecureExecution() ? nullptr : std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && EnsurePrivateFolder(runtime).empty()) {
        folder = std::string(runtime) + "/wardlyn";
    } else {
        folder = "/tmp/wardlyn-" + std::to_string(::geteuid());
    }
    if (std::string problem = EnsurePrivateFolder(folder); !problem.empty()) {
        if (error != nullptr) *error = std::move(problem);
        return {};
    }
    return folder + "/";
}

}  // namespace wardlyn

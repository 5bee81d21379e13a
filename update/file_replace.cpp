/*
 * Copies a file into a new one next to its target and renames it into place, and looks up an
 * installed file's stored capabilities and whether a dpkg list names it. Until the rename,
 * ReplaceFile works through the open descriptor, so content, mode and capabilities all reach the
 * same file. The capabilities travel as raw bytes: what FileCapabilities returns can be handed to
 * ReplaceFile unchanged.
 */
#include "update/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <vector>

#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

namespace {

constexpr const char* kCapabilityAttribute = "security.capability";

// Reads errno, so it has to run before another call can change it.
std::unexpected<Error> Failure(const std::string& what) {
    return FailErrno(errno, what);
}

// "/usr/bin/wardlyn" gives "/usr/bin", "/wardlyn" gives "/" and a bare "wardlyn" gives ".". The
// new file goes there because rename cannot cross file systems.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new file in folder that nobody else made: O_EXCL fails on anything that
// is already there, links included.
UniqueFd CreateExclusive(const std::string& folder, std::string& path) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = folder + "/.wardlyn-new-" + std::to_string(random());
        UniqueFd file(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only a taken name is worth another number; any other error ends the loop at once.
        if (file.Valid() || errno != EEXIST) return file;
    }
    return {};
}

Result<void> CopyContents(int from, int to) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got =
            RetryOnEintr([&] { return ::read(from, buffer.data(), buffer.size()); });
        if (got < 0) return Failure("read");
        if (got == 0) return {};
        // write may take fewer bytes than it was offered, so the rest is offered again.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = RetryOnEintr([&] {
                return ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            });
            if (put <= 0) return Failure("write");
            done += put;
        }
    }
}

}  // namespace

Result<void> ReplaceFile(const std::string& source, const std::string& target, mode_t mode,
                         const std::optional<std::string>& capabilities) {
    const UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.Valid()) return Failure("open " + source);

    std::string temporary;
    const UniqueFd output = CreateExclusive(FolderOf(target), temporary);
    if (!output.Valid()) return Failure("create a new file beside " + target);

    // problem tests true while all is well. Each later step runs only then, so the first failure
    // is the one returned.
    Result<void> problem = CopyContents(input.Get(), output.Get());
    if (problem && ::fchmod(output.Get(), mode) != 0) problem = Failure("chmod");
    // Set after the contents, because Linux drops a file's capabilities when it is written to.
    if (problem && capabilities &&
        ::fsetxattr(output.Get(), kCapabilityAttribute, capabilities->data(), capabilities->size(),
                    0) != 0) {
        problem = Failure("setting the file capabilities");
    }
    // The data must be on disk before the name points to it, or a crash could leave a damaged
    // target.
    if (problem && ::fsync(output.Get()) != 0) problem = Failure("fsync");
    if (problem && ::rename(temporary.c_str(), target.c_str()) != 0) {
        problem = Failure("rename to " + target);
    }
    if (!problem) ::unlink(temporary.c_str());
    return problem;
}

std::optional<std::string> FileCapabilities(const std::string& path) {
    char value[256];
    const ssize_t length = ::getxattr(path.c_str(), kCapabilityAttribute, value, sizeof value);
    if (length <= 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(length));
}

bool BelongsToPackageManager(const std::string& path, const std::string& dpkgInfoFolder) {
    DIR* folder = ::opendir(dpkgInfoFolder.c_str());
    if (folder == nullptr) return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        // The size test comes first: size() - 5 would wrap around for a shorter name.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".list") != 0) continue;
        std::ifstream list(dpkgInfoFolder + "/" + name);
        for (std::string line; !found && std::getline(list, line);) found = line == path;
    }
    ::closedir(folder);
    return found;
}

}  // namespace wardlyn

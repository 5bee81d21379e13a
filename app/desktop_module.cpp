#include "app/desktop_module.h"
#include "app/window_start.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"

// The module's bytes, placed in the executable by the build.
extern "C" const unsigned char wardlyn_desktop_start[];
extern "C" const unsigned char wardlyn_desktop_end[];

namespace wardlyn {

namespace {

// The bytes were read once, into the in-memory file that the loader maps;
// their pages in the executable are let go, or the window would keep the
// module resident twice. They are the executable's file pages, read again
// should anything touch them.
void ForgetModuleBytes() {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(wardlyn_desktop_start);
    const auto end = reinterpret_cast<std::uintptr_t>(wardlyn_desktop_end);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The module in an anonymous, sealed in-memory file: the loader reads it
// from there, and nobody can change it in between.
Result<UniqueFd> WriteModuleToMemory() {
    UniqueFd file(::memfd_create("wardlyn-desktop", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.Valid()) return FailErrno(errno, "memfd_create");
    const unsigned char* next = wardlyn_desktop_start;
    while (next < wardlyn_desktop_end) {
        const ssize_t written = RetryOnEintr([&] {
            return ::write(file.Get(), next, static_cast<std::size_t>(wardlyn_desktop_end - next));
        });
        if (written <= 0) return FailErrno(errno, "writing the desktop module");
        next += written;
    }
    ::fcntl(file.Get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    ForgetModuleBytes();
    return file;
}

}  // namespace

int RunWindow(const std::string& programName, const CommandLine& command) {
    const auto module = WriteModuleToMemory();
    if (!module) {
        std::fprintf(stderr, "wardlyn: %s\n", module.error().Describe().c_str());
        return 1;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(module->Get());
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "wardlyn: cannot load the desktop module: %s\n", ::dlerror());
        return 1;
    }
    auto* run =
        reinterpret_cast<decltype(&wardlyn_run_desktop)>(::dlsym(handle, "wardlyn_run_desktop"));
    if (run == nullptr) {
        std::fputs("wardlyn: the desktop module has no entry point\n", stderr);
        return 1;
    }
    // The module stays loaded until the process ends.
    return run(programName.c_str(), static_cast<int>(command.mode), command.updateTarget.c_str(),
               command.updateFolder.c_str());
}

}  // namespace wardlyn

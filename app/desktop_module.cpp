#include "app/desktop_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/module_path.h"
#include "platform/process_hardening.h"

namespace wardlyn {

namespace {

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Owned by root or by owner, and not writable by group or others.
std::string CheckOwnership(const std::string& path, uid_t owner) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path + " cannot be examined";
    if (info.st_uid != 0 && info.st_uid != owner) return path + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " is writable by others";
    return {};
}

}  // namespace

std::string FindDesktopModule(const std::string& executablePath) {
    const std::string folder = Folder(executablePath);
    for (const std::string& candidate :
         {folder + "/" + kDesktopModuleName, folder + "/../lib/wardlyn/" + kDesktopModuleName}) {
        if (Exists(candidate)) return candidate;
    }
    return {};
}

std::string CheckDesktopModule(const std::string& modulePath, const std::string& executablePath) {
    struct stat executable {};
    if (::stat(executablePath.c_str(), &executable) != 0) return executablePath + " cannot be examined";
    if (std::string problem = CheckOwnership(Folder(modulePath), executable.st_uid); !problem.empty()) {
        return problem;
    }
    return CheckOwnership(modulePath, executable.st_uid);
}

int RunDesktopModule(int argc, char** argv, const CommandLine& command) {
    const std::string executable = GetModuleFileName();
    const std::string module = FindDesktopModule(executable);
    if (module.empty()) {
        std::fprintf(stderr, "wardlyn: the desktop module %s is not installed beside %s\n",
                     kDesktopModuleName, executable.c_str());
        return 1;
    }
    if (IsSecureExecution()) {
        if (const std::string problem = CheckDesktopModule(module, executable); !problem.empty()) {
            std::fprintf(stderr, "wardlyn: refusing to load %s: %s\n", module.c_str(),
                         problem.c_str());
            return 1;
        }
    }
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "wardlyn: %s\n", ::dlerror());
        return 1;
    }
    auto* run = reinterpret_cast<decltype(&wardlyn_run_desktop)>(::dlsym(handle, "wardlyn_run_desktop"));
    if (run == nullptr) {
        std::fprintf(stderr, "wardlyn: %s has no entry point\n", module.c_str());
        return 1;
    }
    // The module stays loaded until the process ends.
    return run(argc, argv, static_cast<int>(command.mode), command.updateTarget.c_str());
}

}  // namespace wardlyn

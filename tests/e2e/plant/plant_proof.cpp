// A planted library for the tests of the privileged window: whoever loads
// it runs this constructor, which leaves a proof beside the library
// ("<library>.proof") holding the effective capabilities it ran with.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string EffectiveCapabilities() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) return line;
    }
    return "CapEff: unknown";
}

__attribute__((constructor)) void LeaveProof() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&LeaveProof), &self) == 0 || self.dli_fname == nullptr)
        return;
    const std::string proof = std::string(self.dli_fname) + ".proof";
    const std::string text = EffectiveCapabilities() + "\n";
    const int file = ::open(proof.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(file, text.data(), text.size());
    ::close(file);
}

}  // namespace

#pragma once

// Whether a downloaded file is a program for the system and machine this
// one runs on. The maker's key signs its builds for other systems under the
// same name (a Windows Wardlyn.exe, a DLL): any of them verifies, and put in
// place of the program it leaves nothing that starts, so nothing protects
// the gateway. The running program is the measure: it is known to run here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"

namespace wardlyn {

// Enough of a file's start for the ELF header of either class.
inline constexpr std::size_t kElfHeaderBytes = 64;

// Why the file whose first bytes are candidate would not run where the
// program whose first bytes are running runs; empty when it would. Both must
// be ELF files of the same class, byte order, OS ABI (System V and GNU are
// both Linux's), machine and type (a program, fixed or position-independent),
// and the candidate must have an entry point (a library has none).
std::string ForeignExecutableReason(std::span<const std::uint8_t> running,
                                    std::span<const std::uint8_t> candidate);

// The same for two files. Unsupported, with the reason, when the candidate
// would not run here; a file that cannot be read carries its errno.
Result<void> CheckRunsHere(const std::string& candidate,
                           const std::string& running = "/proc/self/exe");

}  // namespace wardlyn

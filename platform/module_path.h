#pragma once

#include <string>

namespace wardlyn {

// The full path of the running executable ("/proc/self/exe" resolved), or an
// empty text when the kernel cannot tell.
std::string GetModuleFileName();

}  // namespace wardlyn

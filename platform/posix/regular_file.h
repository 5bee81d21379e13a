#pragma once

#include <string>

#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

// Opens path for reading, but only when it is a regular file: a FIFO would
// block the open or the reads, and a device such as /dev/zero would never
// end. The descriptor reads blocking, as any regular file does. The errno of
// the open or fstat on failure; InvalidArgument for anything but a regular file.
Result<UniqueFd> OpenRegularFile(const std::string& path);

}  // namespace wardlyn

#pragma once

#include <string>

namespace wardlyn {

// The user's private temporary folder, with a trailing "/": a directory of
// mode 0700 that belongs to this user and is no link. It is made when it is
// missing. $XDG_RUNTIME_DIR/wardlyn when that folder is the user's own (and
// the process is not privileged), else /tmp/wardlyn-UID. Empty, with the
// reason in error, when no safe folder can be had.
std::string GetTempPath(std::string* error = nullptr);

// Checks that path is a directory of this user, mode 0700, not a link;
// makes it first when it is missing. An error text, empty when it is safe.
std::string EnsurePrivateFolder(const std::string& path);

}  // namespace wardlyn

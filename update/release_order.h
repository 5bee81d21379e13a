#pragma once

// Whether a downloaded build is newer than the installed one. A genuine but
// older build, signed long ago by the maker, verifies as well as the newest:
// served by a man in the middle it would take the program back to a version
// with known faults. Builds are ordered by their version blocks; a download
// without one never replaces a program that has one. Where the installed
// program has none, by the time the maker's signature records, against the
// one recorded when the last update was installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wardlyn {

// A file version as one number that orders as the four parts do:
// major, minor, patch, build from the high 16 bits down.
using FileVersion = std::uint64_t;

// The file version of path's version block; nothing when it has none.
std::optional<FileVersion> FileVersionOf(const std::string& path);

// "1.2.0.7"
std::string FileVersionText(FileVersion version);

// The signer's time from a trusted comment's one "timestamp:" field; nothing
// when there is none, more than one, or it is not a number.
std::optional<std::uint64_t> SignedTimestamp(std::string_view trustedComment);

// What is known of the two builds.
struct ReleaseMarks {
    std::optional<FileVersion> installedVersion;
    std::optional<FileVersion> downloadVersion;
    std::optional<std::uint64_t> signedTimestamp;    // the download's signature's
    std::optional<std::uint64_t> recordedTimestamp;  // of the last update installed
};

// Why the download is not newer, for the log; empty when it is newer, or when
// nothing can be compared (no version block in the installed program and no
// update installed yet).
std::string NotNewerReason(const ReleaseMarks& marks);

}  // namespace wardlyn

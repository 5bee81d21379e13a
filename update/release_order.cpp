#include "update/release_order.h"

#include <charconv>
#include <vector>

#include "platform/version_api.h"
#include "update/signature.h"

namespace wardlyn {

std::optional<FileVersion> FileVersionOf(const std::string& path) {
    std::uint32_t handle = 0;
    const std::uint32_t size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return std::nullopt;
    void* value = nullptr;
    unsigned length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature != VS_FFI_SIGNATURE) return std::nullopt;
    return FileVersion{fixed->dwFileVersionMS} << 32 | fixed->dwFileVersionLS;
}

std::string FileVersionText(FileVersion version) {
    std::string text;
    for (int shift = 48; shift >= 0; shift -= 16) {
        if (!text.empty()) text += '.';
        text += std::to_string((version >> shift) & 0xffff);
    }
    return text;
}

std::optional<std::uint64_t> SignedTimestamp(std::string_view trustedComment) {
    const auto digits = TrustedCommentField(trustedComment, "timestamp");
    if (!digits || digits->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [last, error] =
        std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (error != std::errc{} || last != digits->data() + digits->size()) return std::nullopt;
    return value;
}

std::string NotNewerReason(const ReleaseMarks& marks) {
    if (marks.installedVersion && marks.downloadVersion) {
        if (*marks.downloadVersion > *marks.installedVersion) return {};
        return "version " + FileVersionText(*marks.downloadVersion) + " is not newer than the " +
               "installed " + FileVersionText(*marks.installedVersion);
    }
    // A build from before version blocks, or another file the maker signed
    // under the executable's name: nothing says it is newer, and before any
    // update was recorded no signed time would hold it back.
    if (marks.installedVersion) {
        return "the download has no version block, and the installed " +
               FileVersionText(*marks.installedVersion) + " has one";
    }
    // Without two version blocks the signer's clock orders the builds; before
    // any update was installed there is nothing to hold it against.
    if (!marks.recordedTimestamp) return {};
    if (!marks.signedTimestamp) {
        return "the signature records no time, and the last update was signed at " +
               std::to_string(*marks.recordedTimestamp);
    }
    if (*marks.signedTimestamp > *marks.recordedTimestamp) return {};
    return "signed at " + std::to_string(*marks.signedTimestamp) +
           ", not after the last update installed (" + std::to_string(*marks.recordedTimestamp) +
           ")";
}

}  // namespace wardlyn

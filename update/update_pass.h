#pragma once

// One pass of update mode, free of any window: download the newest
// executable and its signature, check the signature and the name it was
// made for, compare digests, put the new file in place. The update dialog
// runs a pass on each tick of its timer and shows the outcome.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/private_temp.h"
#include "update/install_update.h"
#include "update/release_order.h"
#include "update/signature.h"

namespace wardlyn {

// How a pass ended. Only DownloadFailed leaves the next attempt to a later pass.
enum class UpdateOutcome {
    DownloadFailed,    // the executable did not arrive
    NoFolder,          // no private folder to put the download in
    NoKey,             // no public key to check the signature with
    NoSignature,       // the signature did not arrive
    BadSignature,      // the signature does not verify
    ForeignSignature,  // the maker signed it, but as another file than the executable
    NoDigest,          // the download's digest could not be computed
    UpToDate,          // the download is the installed program
    Updated,           // the new program is in place
    InstallFailed,     // the installed program is unchanged
    PackageManaged,    // the system's packages own the installed program
    CapabilitiesKept,  // the installed program's file capabilities could not be set again
    EmptyFile,         // the download is empty
    NotNewer,          // the download is not newer than the installed program
    ForeignProgram,    // the download is no program for this system and machine
    Failed,            // the pass broke off (out of memory, ...); nothing was changed
};

// What a pass reaches outside itself; tests put fakes in.
struct UpdateServices {
    // 1 when the whole body, at most maxBytes, is in path, 0 otherwise.
    std::function<int(const std::string& url, const std::string& path, std::uint64_t maxBytes)>
        download;
    std::function<Result<Verified>(const std::string& file, const std::string& signatureText,
                                   const std::string& publicKey)>
        verify;
    // The file's MD5 text, empty when it failed; failures are told to report.
    std::function<std::string(const std::string& path,
                              const std::function<void(const char*)>& report)>
        digest;
    std::function<Result<void>(const std::string& download, const std::string& installed)> install;
    // Whether the download would run where this program runs; the reason when not.
    std::function<Result<void>(const std::string& download)> runsHere;
    // The file version of a file's version block, nothing without one.
    std::function<std::optional<FileVersion>(const std::string& path)> fileVersion;
    std::function<void(const char*)> debug;  // empty: the debug channel
    std::string tempFolder;         // with its trailing "/"; empty when there is no private one
    std::string tempFolderProblem;  // why there is none, for the log
    std::shared_ptr<const PrivateFolder>
        privateFolder;  // the descriptor tempFolder reaches through
    std::string updateUrl;
    std::string publicKey;
    // Where the signed time of the last update installed is kept; empty: nowhere.
    std::string stateFolder;
};

// The executable is a few MB; only a hostile or broken server gets near this.
inline constexpr std::uint64_t kMaxExecutableBytes = std::uint64_t{256} << 20;

// The name that the maker's signature must record for the executable: the
// maker signs other files too (release notes, other products), and any of
// them would verify against the same key.
inline constexpr const char* kSignedUpdateName = "Wardlyn.exe";

// One pass for the program installed at appPath, from updateUrl. Only a
// download that is not empty, whose signature verifies, that was signed as
// the executable, whose digest differs from the installed program's, that
// is a program for this system and machine (executable_target.h) and that
// is newer than it (release_order.h) is installed. A digest that cannot
// be computed is told to report ("open file error"); refusals are told to
// services.debug. No exception leaves a pass: one that breaks off is Failed.
UpdateOutcome RunUpdatePass(const UpdateServices& services, const std::string& updateUrl,
                            const std::string& appPath,
                            const std::function<void(const char*)>& report);

}  // namespace wardlyn

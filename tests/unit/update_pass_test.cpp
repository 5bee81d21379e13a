// The rules of an update pass, without a window: fakes stand for the
// download, the signature check, the digests and the install, and record
// what the pass asks of them, in order.

#include "update/update_pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/test_files.h"
#include "update/install_stamp.h"

namespace wardlyn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// No connection is made to this address. The fake download only records the URL and writes it into
// the file it creates, so the tests can see which URL a file came from.
constexpr const char* kUrl = "http://127.0.0.1:9/DIverozor/Wardlyn.exe";
// Must stay kUrl plus ".minisig": the pass is handed kUrl alone, and the tests compare the
// signature address it asked for with this one.
constexpr const char* kSignatureUrl = "http://127.0.0.1:9/DIverozor/Wardlyn.exe.minisig";
constexpr const char* kInstalled = "/opt/wardlyn/wardlyn";
// Packs four 16-bit parts with the major part on top, so comparing two results as plain integers
// compares the parts from left to right. Version(1, 0, 1, 0) is 0x0001000000010000 and Version(1,
// 0, 0, 65535) is 0x000100000000FFFF, the smaller of the two. Nothing is masked: a part above
// 65535 would run into its neighbour.
constexpr FileVersion Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                              std::uint64_t build) {
    return major << 48 | minor << 32 | patch << 16 | build;
}

// The signed comment the fake check hands back, its fields split by tabs. The pass takes both the
// file name and the signed time from it. The time appears again in the recorded stamps and
// expected messages below, so they have to change together.
constexpr const char* kSignedExecutable = "timestamp:1797172816\tfile:Wardlyn.exe\thashed";

struct Script {
    bool tempFolder = true;
    bool downloadArrives = true;
    bool downloadEmpty = false;
    bool signatureArrives = true;
    std::string publicKey = "RWQ-key";
    Result<Verified> verified = Verified{kSignedExecutable};
    std::string installedDigest = "11111111111111111111111111111111";  // "": cannot be opened
    std::string downloadDigest = "22222222222222222222222222222222";
    Result<void> install = {};
    Result<void> runsHere = {};  // whether the download would run where the pass runs
    // Left empty, the file counts as having no version block. The versions decide only when both
    // are set; with one of them missing the pass falls back to the signed times.
    std::optional<FileVersion> installedVersion{};
    std::optional<FileVersion> downloadVersion{};
    std::optional<std::uint64_t> recordedStamp{};  // the last update's signed time
    bool throws = false;                           // the digest runs out of memory
};

class UpdatePassTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no pass starts without a folder.
    // The slash is added because file names are appended straight to m_folder, as in m_folder +
    // "Wardlyn.upd".
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path().string() + "/";
    }

    // One pass on the script; steps, debug and reports record what it did.
    UpdateOutcome Run(const Script& script) {
        UpdateServices services;
        services.download = [&](const std::string& url, const std::string& path,
                                std::uint64_t maxBytes) {
            const bool signature = url.ends_with(".minisig");
            steps.push_back(signature ? "download signature" : "download");
            downloads.push_back(url + " -> " + path + " (" + std::to_string(maxBytes) + ")");
            if (!(signature ? script.signatureArrives : script.downloadArrives)) return 0;
            std::ofstream file(path);
            if (signature || !script.downloadEmpty) file << "from " << url;
            return 1;
        };
        services.verify = [&](const std::string& file, const std::string& signatureText,
                              const std::string& key) {
            steps.push_back("verify");
            verified.push_back(file + " | " + signatureText + " | " + key);
            return script.verified;
        };
        services.digest = [&](const std::string& path,
                              const std::function<void(const char*)>& report) {
            const bool installed = path == kInstalled;
            steps.push_back(installed ? "digest installed" : "digest download");
            const std::string& digest = installed ? script.installedDigest : script.downloadDigest;
            if (script.throws) throw std::bad_alloc();
            if (digest.empty()) report("open file error");
            return digest;
        };
        services.fileVersion = [&](const std::string& path) {
            return path == kInstalled ? script.installedVersion : script.downloadVersion;
        };
        services.runsHere = [&](const std::string& download) {
            steps.push_back("check program");
            checkedPrograms.push_back(download);
            return script.runsHere;
        };
        services.install = [&](const std::string& download, const std::string& installed) {
            steps.push_back("install");
            installs.push_back(download + " -> " + installed);
            return script.install;
        };
        services.debug = [&](const char* text) { debug.emplace_back(text); };
        if (script.tempFolder) {
            services.tempFolder = m_folder;
        } else {
            services.tempFolderProblem = "no folder for you";
        }
        services.updateUrl = "http://unused.example/Wardlyn.exe";  // the pass gets its URL
        services.publicKey = script.publicKey;
        services.stateFolder = m_folder + "state";
        std::filesystem::create_directory(services.stateFolder);
        std::filesystem::remove(services.stateFolder + "/update-timestamp");
        if (script.recordedStamp) {
            EXPECT_TRUE(SaveInstallStamp(services.stateFolder, *script.recordedStamp));
        }
        return RunUpdatePass(services, kUrl, kInstalled,
                             [&](const char* text) { reports.emplace_back(text); });
    }

    void Clear() {
        steps.clear();
        downloads.clear();
        verified.clear();
        installs.clear();
        checkedPrograms.clear();
        debug.clear();
        reports.clear();
    }

    wardlyn::testing::TempFolder m_temp{"wardlyn-pass"};
    std::string m_folder;
    std::vector<std::string> steps, downloads, verified, installs, checkedPrograms, debug, reports;
};

// Each ending of a pass: what it asked for, in order, and what it logged.
TEST_F(UpdatePassTest, EachOutcome) {
    const std::vector<std::string> digested = {"download", "download signature", "verify",
                                               "digest installed", "digest download"};
    std::vector<std::string> checked = digested;
    checked.push_back("check program");
    std::vector<std::string> all = checked;
    all.push_back("install");
    struct Case {
        const char* name;
        Script script;
        UpdateOutcome outcome;
        std::vector<std::string> steps;
        std::vector<std::string> debug;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"newer signed build", {}, UpdateOutcome::Updated, all, {}, {}},
        {"no private folder",
         {.tempFolder = false},
         UpdateOutcome::NoFolder,
         {},
         {"Update refused: no private folder: no folder for you\n"},
         {}},
        {"download failed",
         {.downloadArrives = false},
         UpdateOutcome::DownloadFailed,
         {"download"},
         {},
         {}},
        {"no key configured",
         {.publicKey = ""},
         UpdateOutcome::NoKey,
         {"download"},
         {"Update refused: no public key is configured to check its signature\n"},
         {}},
        {"no signature",
         {.signatureArrives = false},
         UpdateOutcome::NoSignature,
         {"download", "download signature"},
         {std::string("Update refused: no signature at ") + kSignatureUrl + "\n"},
         {}},
        {"bad signature",
         {.verified = Fail(ErrorKind::Mismatch, "the signature does not match x")},
         UpdateOutcome::BadSignature,
         {"download", "download signature", "verify"},
         {"Update refused: the signature does not match x\n"},
         {}},
        {"another key",
         {.verified = Fail(ErrorKind::Untrusted, "signed with key id A, the configured key is B")},
         UpdateOutcome::BadSignature,
         {"download", "download signature", "verify"},
         {"Update refused: signed with key id A, the configured key is B\n"},
         {}},
        {"signed release notes",
         {.verified = Verified{"timestamp:1797172816\tfile:ReleaseNotes.txt\thashed"}},
         UpdateOutcome::ForeignSignature,
         {"download", "download signature", "verify"},
         {"Update refused: the signature is for 'ReleaseNotes.txt', not Wardlyn.exe\n"},
         {}},
        {"signed, no file named",
         {.verified = Verified{"version 1.0.0.2"}},
         UpdateOutcome::ForeignSignature,
         {"download", "download signature", "verify"},
         {"Update refused: the signature is for '', not Wardlyn.exe\n"},
         {}},
        {"identical build",
         {.downloadDigest = "11111111111111111111111111111111"},
         UpdateOutcome::UpToDate,
         digested,
         {},
         {}},
        {"download cannot be digested",
         {.downloadDigest = ""},
         UpdateOutcome::NoDigest,
         digested,
         {},
         {"open file error"}},
        // A missing installed program is put back.
        {"installed program cannot be digested",
         {.installedDigest = ""},
         UpdateOutcome::Updated,
         all,
         {},
         {"open file error"}},
        {"both cannot be digested",
         {.installedDigest = "", .downloadDigest = ""},
         UpdateOutcome::NoDigest,
         digested,
         {},
         {"open file error", "open file error"}},
        {"package-managed",
         {.install = Fail(ErrorKind::Refused, "/usr/bin/wardlyn belongs to a system package")},
         UpdateOutcome::PackageManaged,
         all,
         {"Update not installed: /usr/bin/wardlyn belongs to a system package\n"},
         {}},
        {"file capabilities",
         {.install = Fail(ErrorKind::Unsupported, "caps")},
         UpdateOutcome::CapabilitiesKept,
         all,
         {"Update not installed: caps\n"},
         {}},
        {"replacement failed",
         {.install = Fail(ErrorKind::System, "rename to /opt/wardlyn/wardlyn", EACCES)},
         UpdateOutcome::InstallFailed,
         all,
         {"Update not installed: rename to /opt/wardlyn/wardlyn: Permission denied\n"},
         {}},
        {"signed empty file",
         {.downloadEmpty = true},
         UpdateOutcome::EmptyFile,
         {"download"},
         {"Update refused: the download is empty\n"},
         {}},
        // Signed as the executable, but built for another system; its
        // version block is not even looked at.
        {"a signed Windows DLL",
         {.runsHere = Fail(ErrorKind::Unsupported,
                           "the download is a Windows program, not an ELF executable"),
          .installedVersion = Version(1, 0, 0, 1),
          .downloadVersion = Version(1, 2, 13, 0)},
         UpdateOutcome::ForeignProgram,
         checked,
         {"Update refused: the download is a Windows program, not an ELF executable\n"},
         {}},
        {"a program that cannot be checked",
         {.runsHere = FailErrno(ENOENT, "open /proc/self/exe")},
         UpdateOutcome::ForeignProgram,
         checked,
         {"Update refused: open /proc/self/exe: No such file or directory\n"},
         {}},
        {"older signed build",
         {.installedVersion = Version(1, 0, 0, 5), .downloadVersion = Version(1, 0, 0, 3)},
         UpdateOutcome::NotNewer,
         checked,
         {"Update refused: version 1.0.0.3 is not newer than the installed 1.0.0.5\n"},
         {}},
        {"same version, other bytes",
         {.installedVersion = Version(1, 2, 0, 0), .downloadVersion = Version(1, 2, 0, 0)},
         UpdateOutcome::NotNewer,
         checked,
         {"Update refused: version 1.2.0.0 is not newer than the installed 1.2.0.0\n"},
         {}},
        // Each part counts in its place: 1.0.1.0 is newer than 1.0.0.65535.
        {"newer signed build by its version",
         {.installedVersion = Version(1, 0, 0, 65535), .downloadVersion = Version(1, 0, 1, 0)},
         UpdateOutcome::Updated,
         all,
         {},
         {}},
        // Without two version blocks the signer's time orders the builds.
        {"no version block, signed before the last update",
         {.recordedStamp = 1797172816},
         UpdateOutcome::NotNewer,
         checked,
         {"Update refused: signed at 1797172816, not after the last update installed "
          "(1797172816)\n"},
         {}},
        {"no version block, signed after the last update",
         {.recordedStamp = 1797172815},
         UpdateOutcome::Updated,
         all,
         {},
         {}},
        {"a version block only in the download, signed after the last update",
         {.downloadVersion = Version(1, 0, 0, 5), .recordedStamp = 1797172815},
         UpdateOutcome::Updated,
         all,
         {},
         {}},
        // A signed build from before version blocks, or another program the
        // maker signed under that name: nothing says it is newer, even with
        // no update recorded yet.
        {"no version block in the download, one in the installed program",
         {.installedVersion = Version(1, 0, 0, 5)},
         UpdateOutcome::NotNewer,
         checked,
         {"Update refused: the download has no version block, and the installed 1.0.0.5 has "
          "one\n"},
         {}},
        {"no version block in the download, signed after the last update",
         {.installedVersion = Version(1, 0, 0, 5), .recordedStamp = 1797172815},
         UpdateOutcome::NotNewer,
         checked,
         {"Update refused: the download has no version block, and the installed 1.0.0.5 has "
          "one\n"},
         {}},
        {"no version block, no signed time",
         {.verified = Verified{"file:Wardlyn.exe"}, .recordedStamp = 1},
         UpdateOutcome::NotNewer,
         checked,
         {"Update refused: the signature records no time, and the last update was signed at "
          "1\n"},
         {}},
        {"the pass breaks off",
         {.throws = true},
         UpdateOutcome::Failed,
         {"download", "download signature", "verify", "digest installed"},
         {"Update broken off: std::bad_alloc\n"},
         {}},
        // EACCES is PermissionDenied: still a failed replacement, not a refusal.
        {"replacement not permitted",
         {.install = FailErrno(EACCES, "rename to /opt/wardlyn/wardlyn")},
         UpdateOutcome::InstallFailed,
         all,
         {"Update not installed: rename to /opt/wardlyn/wardlyn: Permission denied\n"},
         {}},
    };
    for (const Case& c : cases) {
        Clear();
        EXPECT_EQ(Run(c.script), c.outcome) << c.name;
        EXPECT_THAT(steps, ElementsAreArray(c.steps)) << c.name;
        EXPECT_THAT(debug, ElementsAreArray(c.debug)) << c.name;
        EXPECT_THAT(reports, ElementsAreArray(c.reports)) << c.name;
    }
}

// The executable and its signature go to the private folder; the signature
// comes from the signature URL and its text is what is checked, with the key.
TEST_F(UpdatePassTest, WhatIsFetchedAndCheckedWhere) {
    EXPECT_EQ(Run({}), UpdateOutcome::Updated);
    const std::string download = m_folder + "Wardlyn.upd";
    // The signature is a few hundred bytes and is fetched as that.
    EXPECT_THAT(downloads,
                ElementsAre(std::string(kUrl) + " -> " + download + " (268435456)",
                            std::string(kSignatureUrl) + " -> " + download + ".minisig (4096)"));
    EXPECT_THAT(verified, ElementsAre(download + " | from " + kSignatureUrl + " | RWQ-key"));
    EXPECT_THAT(installs, ElementsAre(download + " -> " + kInstalled));
    // The download is the file checked against the running program.
    EXPECT_THAT(checkedPrograms, ElementsAre(download));
}

// Nothing is installed unless the signature verifies, names the executable
// and the download differs from the installed program.
TEST_F(UpdatePassTest, OnlyAVerifiedNamedAndDifferentBuildIsInstalled) {
    // Eight combinations, of which just one, with all three true, may install.
    for (const bool verifies : {false, true}) {
        for (const bool named : {false, true}) {
            for (const bool differs : {false, true}) {
                Script script;
                script.verified = Verified{named ? kSignedExecutable : "file:Other.exe"};
                // Replaces the value set above, so whether the file is named makes no difference
                // once the check fails.
                if (!verifies) script.verified = Fail(ErrorKind::Mismatch, "changed");
                // Equal digests mean the same build, which ends a verified and named pass as
                // UpToDate.
                if (!differs) script.downloadDigest = script.installedDigest;
                Clear();
                const UpdateOutcome outcome = Run(script);
                const bool installed = verifies && named && differs;
                // The install calls are checked apart from the outcome: a pass that installed
                // first and then reported a refusal would slip past the outcome alone.
                EXPECT_EQ(!installs.empty(), installed) << verifies << named << differs;
                EXPECT_EQ(outcome == UpdateOutcome::Updated, installed)
                    << verifies << named << differs;
            }
        }
    }
}

// An installed update records its signed time, against which the next
// build without a version block is held.
TEST_F(UpdatePassTest, AnInstalledUpdateRecordsItsSignedTime) {
    EXPECT_EQ(Run({}), UpdateOutcome::Updated);
    // Read from the folder Run handed over as stateFolder. The value is the timestamp field of
    // kSignedExecutable, not the time of the test run.
    EXPECT_EQ(LoadInstallStamp(m_folder + "state"), 1797172816u);
}

// Only a failed download of the executable is worth another attempt.
TEST_F(UpdatePassTest, OnlyAFailedDownloadIsRetried) {
    EXPECT_EQ(Run({.downloadArrives = false}), UpdateOutcome::DownloadFailed);
    // The pass stops at the failed download, so an earlier file is neither checked nor installed
    // in its place.
    EXPECT_THAT(verified, IsEmpty());
    EXPECT_THAT(installs, IsEmpty());
    Clear();
    // The fake returns 0 here as well, yet the outcome differs, which lets a caller tell the two
    // failures apart.
    EXPECT_EQ(Run({.signatureArrives = false}), UpdateOutcome::NoSignature);
}

}  // namespace
}  // namespace wardlyn

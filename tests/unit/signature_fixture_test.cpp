// The signature check against a committed fixture of keys and signatures
// (tests/fixtures/signature), so that it is tested on every machine; the
// tests beside it make fresh ones with the real minisign tool.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/fixtures/test_files.h"
#include "update/signature.h"

namespace wardlyn {
namespace {

using wardlyn::testing::ReadFile;

// The folder comes in as a macro, so the tests do not depend on the directory they are started
// from.
const std::filesystem::path kFixture = WARDLYN_SIGNATURE_FIXTURE;

// The base64 line of a minisign .pub file.
std::string KeyLine(const char* pubFile) {
    // Returns what lies between the first and the second line end. If the last line has no line
    // end, find gives npos and substr stops at the end of the text. Without any line end, npos + 1
    // wraps to 0 and the whole text is returned.
    const std::string text = ReadFile(kFixture / pubFile);
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

TEST(SignatureFixtureTest, ChecksEachCase) {
    struct Case {
        const char* name;
        const char* file;
        const char* signature;
        const char* key;
        // Untrusted stands for a signature by another key than the one given; Mismatch for the
        // right key but other contents.
        std::optional<ErrorKind> kind;  // nothing: the signature verifies
        const char* signedName;         // the verified comment's file name
    };
    const Case cases[] = {
        {"prehashed", "Wardlyn.exe", "Wardlyn.exe.minisig", "maker.pub", std::nullopt,
         "Wardlyn.exe"},
        {"legacy", "Wardlyn.exe", "Wardlyn.exe.legacy.minisig", "maker.pub", std::nullopt,
         "Wardlyn.exe"},
        {"another signed file", "ReleaseNotes.txt", "ReleaseNotes.txt.minisig", "maker.pub",
         std::nullopt, "ReleaseNotes.txt"},
        {"wrong key", "Wardlyn.exe", "Wardlyn.exe.other-key.minisig", "maker.pub",
         ErrorKind::Untrusted, ""},
        {"checked with the other key", "Wardlyn.exe", "Wardlyn.exe.minisig", "other.pub",
         ErrorKind::Untrusted, ""},
        {"tampered file", "Wardlyn.exe.tampered", "Wardlyn.exe.minisig", "maker.pub",
         ErrorKind::Mismatch, ""},
        {"tampered file, legacy", "Wardlyn.exe.tampered", "Wardlyn.exe.legacy.minisig", "maker.pub",
         ErrorKind::Mismatch, ""},
        {"another file's signature", "Wardlyn.exe", "ReleaseNotes.txt.minisig", "maker.pub",
         ErrorKind::Mismatch, ""},
    };
    for (const Case& c : cases) {
        const Result<Verified> check = VerifyFileSignature(
            (kFixture / c.file).string(), ReadFile(kFixture / c.signature), KeyLine(c.key));
        // Both sides are optionals, so one comparison covers success, which is empty on both, and
        // the exact reason of a refusal.
        EXPECT_EQ(check ? std::nullopt : std::optional(check.error().kind), c.kind)
            << c.name << ": " << (check ? std::string() : check.error().Describe());
        EXPECT_EQ(check.has_value(), !c.kind) << c.name;
        // A refused check has no comment to read, so an empty one is passed, which gives the empty
        // name that those cases expect.
        EXPECT_EQ(SignedFileName(check ? check->trustedComment : std::string()), c.signedName)
            << c.name;
    }
}

// The trusted comment is signed too: renaming the file in it breaks the signature.
TEST(SignatureFixtureTest, AChangedTrustedCommentIsRefused) {
    std::string signature = ReadFile(kFixture / "Wardlyn.exe.minisig");
    const std::size_t name = signature.find("file:Wardlyn.exe");
    // Without this, replace would throw on npos if the fixture's comment were ever worded
    // differently.
    ASSERT_NE(name, std::string::npos);
    // 16 is the length of "file:Wardlyn.exe": 5 for the prefix and 11 for the name. One letter
    // changes and the line stays well formed, so the refusal can only come from the signature over
    // the comment.
    signature.replace(name, 16, "file:Wardlyn.exX");
    const Result<Verified> check =
        VerifyFileSignature((kFixture / "Wardlyn.exe").string(), signature, KeyLine("maker.pub"));
    ASSERT_FALSE(check);
    // Corrupt and not Mismatch: the file still fits its own signature, and only the one covering
    // the comment fails.
    EXPECT_EQ(check.error().kind, ErrorKind::Corrupt) << check.error().Describe();
}

TEST(SignedFileNameTest, ReadsTheFileField) {
    struct Case {
        const char* comment;
        const char* name;
    };
    // Fields are parted by tabs, and "file:" counts only at the start of a field. Blanks belong to
    // the name, so "My Notes.txt" stays whole, while "comment with file:Wardlyn.exe inside" is one
    // field that starts with something else.
    const Case cases[] = {
        {"timestamp:1797172816\tfile:Wardlyn.exe\thashed", "Wardlyn.exe"},
        {"timestamp:1797172816\tfile:Wardlyn.exe", "Wardlyn.exe"},
        {"file:Wardlyn.exe", "Wardlyn.exe"},
        {"file:My Notes.txt\thashed", "My Notes.txt"},
        {"timestamp:1797172816\thashed", ""},
        {"version 1.0.0.2 of Wardlyn.exe", ""},
        {"comment with file:Wardlyn.exe inside", ""},
        {"file:Wardlyn.exe\tfile:Other.exe", ""},  // two names: none is trusted
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SignedFileName(c.comment), c.name) << c.comment;
}

}  // namespace
}  // namespace wardlyn

// The signature check against keys and signatures that the real minisign
// tool makes in a private folder for each test. Every rejection has its own
// reason; the tests skip when minisign is not installed.

#include "update/signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/case_names.h"

// Handed to posix_spawn, so that the tool runs with this process's environment.
extern char** environ;

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using wardlyn::testing::ReadFile;

using Lines = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

// Tries the folders of PATH from left to right and returns the first candidate this process may
// execute. With PATH unset it falls back to two usual folders; nullopt means not found, and the
// fixture then skips its tests.
std::optional<std::string> FindInPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs a program with its input and output on /dev/null; its exit status, or -1.
int Run(const std::string& program, std::vector<std::string> args) {
    // By convention the first argument is the program itself.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not be changed from here until the
    // spawn. This is also why args is taken by value: posix_spawn wants pointers to writable
    // characters.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input, a tool that asks a question reads end of file instead of
    // waiting at the terminal and holding up the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns its error number directly. The file actions are no longer needed after
    // the call and are released before the result is looked at, on both paths.
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A child ended by a signal has no exit status and is reported as -1, like one that could not
    // be started.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void WriteFile(const std::filesystem::path& path, std::string_view contents) {
    // The unnamed stream closes at the end of the statement, so the contents are on disk before
    // minisign or the check opens the file. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << contents;
}

// The same size gives the same bytes each time. i * 13 alone repeats every 256 bytes; adding i /
// 241 breaks this up: byte 0 is 0, but byte 256 is (3328 + 1) & 0xff = 1. Blocks lost or swapped
// while reading would therefore change the contents.
std::string Payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 241) & 0xff);
    return bytes;
}

// A final line end adds no empty entry: "a\nb\n" gives two lines, which the line counts and
// indexes in these tests rely on. A carriage return would stay in its line.
Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Puts end after each line, the last included, so splitting and joining a text that ends in a line
// end gives it back unchanged.
std::string JoinLines(const Lines& lines, std::string_view end = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + std::string(end);
    return text;
}

Bytes FromBase64(const std::string& text) {
    // Base64 is longer than what it encodes, so the text's own size is room enough. The bytes
    // actually decoded are counted in length, and the buffer is cut to that.
    Bytes bytes(text.size());
    std::size_t length = 0;
    sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

std::string ToBase64(const Bytes& bytes) {
    // libsodium's length includes the terminating zero: 3 bytes need 4 characters and the zero, so
    // 5. The zero is taken off again below, or it would end up inside the signature file.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating zero
    return text;
}

// Decodes a base64 line, lets change alter the bytes and encodes them again.
template <class Change>
std::string Reencode(const std::string& line, Change change) {
    Bytes bytes = FromBase64(line);
    change(bytes);
    return ToBase64(bytes);
}

// A legacy signature covers the file's bytes themselves, a prehashed one covers a hash of them.
enum class Kind { Legacy, Prehashed };

// Keys and signatures made by minisign in a private folder.
class MinisignLab {
public:
    MinisignLab(std::string minisign, std::filesystem::path dir)
        : m_minisign(std::move(minisign)), m_dir(std::move(dir)) {}

    // An empty name gives the folder itself, which the rejection test for folders uses.
    std::filesystem::path Path(std::string_view name) const { return m_dir / name; }

    // The base64 line of key name's public key; made on first use, without a password.
    std::string PublicKey(const std::string& name) {
        const std::filesystem::path pub = Path(name + ".pub");
        // A key pair is made once for each name and then reused. Making it anew on each call would
        // give "a" another key, and signatures made earlier would no longer fit it.
        if (!std::filesystem::exists(pub)) {
            const int status = Run(
                m_minisign, {"-G", "-W", "-p", pub.string(), "-s", Path(name + ".key").string()});
            EXPECT_EQ(status, 0) << "minisign -G";
        }
        const Lines lines = SplitLines(ReadFile(pub));
        // A .pub file has two lines, a comment and the key. With any other count the result is
        // empty, so the test using it fails instead of working on a wrong line.
        return lines.size() == 2 ? lines[1] : std::string();
    }

    // Signs with the real tool and returns the signature file's text. The defaults are key "a" and
    // a trusted comment naming Wardlyn.exe, so a test states only what differs.
    std::string Sign(const std::filesystem::path& file, Kind kind, const std::string& key = "a",
                     const std::string& trustedComment = "timestamp:0\tfile:Wardlyn.exe") {
        // Called for its side effect: it makes the key pair if this name has none yet. The
        // returned line is not needed.
        PublicKey(key);
        // Each signature gets a new number and so a file of its own, and a test that signs twice
        // does not run into the first file.
        const std::filesystem::path signature = Path("signature-" + std::to_string(++m_signatures));
        std::vector<std::string> args = {"-S",          "-s", Path(key + ".key").string(), "-m",
                                         file.string(), "-x", signature.string(),          "-t",
                                         trustedComment};
        // Only the legacy kind is asked for by an option; Prehashed relies on the tool's default.
        if (kind == Kind::Legacy) args.push_back("-l");
        EXPECT_EQ(Run(m_minisign, args), 0) << "minisign -S";
        return ReadFile(signature);
    }

private:
    std::string m_minisign;
    std::filesystem::path m_dir;
    int m_signatures = 0;
};

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> minisign = FindInPath("minisign");
        // A skip in SetUp returns from it and keeps the test body from running. The optional
        // members may therefore be empty here, while the tests use them without asking.
        if (!minisign) GTEST_SKIP() << "minisign is not installed (Debian package minisign)";
        m_folder.emplace("wardlyn-signature", std::filesystem::temp_directory_path());
        m_dir = m_folder->Path();
        ASSERT_FALSE(m_dir.empty());
        m_lab.emplace(*minisign, m_dir);
        m_file = m_lab->Path("Wardlyn.exe");
        // A file that tests can sign straight away. 3000 bytes leave a middle byte to flip.
        WriteFile(m_file, Payload(3000));
    }
    // Made once minisign is known to be here.
    std::optional<wardlyn::testing::TempFolder> m_folder;
    std::filesystem::path m_dir;
    std::optional<MinisignLab> m_lab;
    std::filesystem::path m_file;
};

// Both kinds of signature verify, for sizes around the reading buffer's.

struct GoodCase {
    const char* name;
    Kind kind;
    std::size_t size;
};

class GoodSignatureTest : public SignatureTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodSignatureTest, Verifies) {
    // Replaces the fixture's file before signing, so the signature covers the size under test.
    WriteFile(m_file, Payload(GetParam().size));
    // This comment has no file field. The check still has to accept it and hand it back word for
    // word, without the "trusted comment: " prefix.
    const std::string signature = m_lab->Sign(m_file, GetParam().kind, "a", "version 1.0.0.2");

    const Result<Verified> check = VerifyFileSignature(m_file, signature, m_lab->PublicKey("a"));

    // The message after << is built only on failure, when there is an error to describe.
    ASSERT_TRUE(check) << check.error().Describe();
    EXPECT_EQ(check->trustedComment, "version 1.0.0.2");
}

// Each kind is tried with an empty file, exactly 64 KiB, and 200001 bytes. The last is three
// blocks of 64 KiB and 3393 bytes more, so a file read in such blocks ends with a short one.
INSTANTIATE_TEST_SUITE_P(Kinds, GoodSignatureTest,
                         ::testing::Values(GoodCase{"PrehashedEmpty", Kind::Prehashed, 0},
                                           GoodCase{"LegacyEmpty", Kind::Legacy, 0},
                                           GoodCase{"Prehashed64KiB", Kind::Prehashed, 65536},
                                           GoodCase{"Legacy64KiB", Kind::Legacy, 65536},
                                           GoodCase{"PrehashedSeveralChunks", Kind::Prehashed,
                                                    200001},
                                           GoodCase{"LegacySeveralChunks", Kind::Legacy, 200001}),
                         CaseName());

// Changes that no signature covers, or that only change line ends and
// blanks, still verify.

struct Inputs {
    // The three things a check takes. Each test starts from a set that verifies and lets its case
    // change it, so the outcome comes from that change alone.
    std::filesystem::path file;
    std::string signature;
    std::string key;
};

struct HarmlessCase {
    const char* name;
    // A plain function pointer, so a case may be a named function or a lambda without captures.
    void (*change)(Inputs&);
};

class HarmlessChangeTest : public SignatureTest,
                           public ::testing::WithParamInterface<HarmlessCase> {};

TEST_P(HarmlessChangeTest, StillVerifies) {
    // Signs first and changes afterwards: the case alters finished inputs, and nothing is signed
    // again.
    Inputs inputs{m_file, m_lab->Sign(m_file, Kind::Prehashed), m_lab->PublicKey("a")};
    GetParam().change(inputs);

    const Result<Verified> check = VerifyFileSignature(inputs.file, inputs.signature, inputs.key);

    EXPECT_TRUE(check) << check.error().Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HarmlessChangeTest,
    ::testing::Values(HarmlessCase{"NewUntrustedComment",
                                   [](Inputs& in) {
                                       Lines lines = SplitLines(in.signature);
                                       // No signature covers this line, so its text is free, but
                                       // it must keep the "untrusted comment:" prefix. Another
                                       // test expects a refusal without it.
                                       lines[0] = "untrusted comment: anyone may write here";
                                       in.signature = JoinLines(lines);
                                   }},
                      HarmlessCase{"CrLfLineEnds",
                                   [](Inputs& in) {
                                       // The trusted comment gets a carriage return as well. It
                                       // must be dropped before the signature over the comment is
                                       // checked, or the bytes would differ from those signed.
                                       in.signature = JoinLines(SplitLines(in.signature), "\r\n");
                                   }},
                      HarmlessCase{"NoFinalLineEnd",
                                   [](Inputs& in) {
                                       while (in.signature.ends_with('\n')) in.signature.pop_back();
                                   }},
                      HarmlessCase{"BlanksAroundTheKey",
                                   [](Inputs& in) { in.key = "  " + in.key + "\n"; }}),
    CaseName());

// Each rejection has its own reason.

struct RejectionCase {
    const char* name;
    // Also gets the lab, because some cases need a second key, another signature or another path
    // in the folder.
    void (*change)(MinisignLab&, Inputs&);
    ErrorKind kind;
};

void FlipByteOfFile(MinisignLab&, Inputs& in) {
    std::string contents = ReadFile(in.file);
    // Flips one bit in the middle, byte 1500 of 3000, so the size stays the same and only the
    // contents give it away. The file must not be empty.
    contents[contents.size() / 2] ^= 0x01;
    WriteFile(in.file, contents);
}

void ChangeLine(Inputs& in, std::size_t index, std::string line) {
    Lines lines = SplitLines(in.signature);
    // at() throws if the line is not there, so a case built on a wrong index cannot pass
    // unnoticed. The lines count from 0: untrusted comment, signature, trusted comment, global
    // signature.
    lines.at(index) = std::move(line);
    in.signature = JoinLines(lines);
}

// Changes the decoded bytes and encodes them again, so the line remains valid base64 and the check
// gets as far as the bytes themselves.
template <class Change>
void ReencodeLine(Inputs& in, std::size_t index, Change change) {
    ChangeLine(in, index, Reencode(SplitLines(in.signature).at(index), change));
}

class RejectionTest : public SignatureTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(RejectionTest, SaysWhy) {
    // A valid set to begin with, so that a refusal can only come from the case's own change.
    Inputs inputs{m_file, m_lab->Sign(m_file, Kind::Prehashed), m_lab->PublicKey("a")};
    GetParam().change(*m_lab, inputs);

    const Result<Verified> check = VerifyFileSignature(inputs.file, inputs.signature, inputs.key);

    // A refusal carries no trusted comment.
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().kind, GetParam().kind) << check.error().Describe();
    // Besides its kind, the error has to carry some context for whoever reads it.
    EXPECT_FALSE(check.error().context.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RejectionTest,
    ::testing::Values(
        RejectionCase{"TamperedFile", FlipByteOfFile, ErrorKind::Mismatch},
        RejectionCase{"TamperedFileLegacySignature",
                      [](MinisignLab& lab, Inputs& in) {
                          // The order matters: sign the good file and then damage it. The other
                          // way round, the signature would fit the damaged file.
                          in.signature = lab.Sign(in.file, Kind::Legacy);
                          FlipByteOfFile(lab, in);
                      },
                      ErrorKind::Mismatch},
        RejectionCase{"FileOfAnotherSignature",
                      [](MinisignLab& lab, Inputs& in) {
                          const std::filesystem::path other = lab.Path("other.exe");
                          WriteFile(other, "another program");
                          in.signature = lab.Sign(other, Kind::Prehashed);
                      },
                      ErrorKind::Mismatch},
        // A prehashed signature passed off as one over the file itself.
        RejectionCase{"KindSwitchedToLegacy",
                      [](MinisignLab&, Inputs& in) {
                          // The decoded line starts with two bytes for the algorithm, "ED" for
                          // prehashed and "Ed" for legacy. With the second one changed, the same
                          // signature is checked against the file itself instead of its hash.
                          ReencodeLine(in, 1, [](Bytes& bytes) { bytes[1] = 'd'; });
                      },
                      ErrorKind::Mismatch},
        RejectionCase{"WrongKey", [](MinisignLab& lab, Inputs& in) { in.key = lab.PublicKey("b"); },
                      ErrorKind::Untrusted},
        RejectionCase{"SignedByAnotherKey",
                      [](MinisignLab& lab, Inputs& in) {
                          in.signature = lab.Sign(in.file, Kind::Prehashed, "b");
                      },
                      ErrorKind::Untrusted},
        // Another key's signature under our key id.
        RejectionCase{"ForgedKeyId",
                      [](MinisignLab& lab, Inputs& in) {
                          // Key and signature share their layout: two bytes of algorithm, then
                          // eight of key id. Copying bytes 2 to 9 makes the id match, so the check
                          // gets past the comparison of ids and must fail on the signature itself.
                          // That is why this case expects Mismatch where the one before it expects
                          // Untrusted.
                          const Bytes ours = FromBase64(in.key);
                          in.signature = lab.Sign(in.file, Kind::Prehashed, "b");
                          ReencodeLine(in, 1, [&](Bytes& bytes) {
                              std::copy_n(ours.begin() + 2, 8, bytes.begin() + 2);
                          });
                      },
                      ErrorKind::Mismatch},
        RejectionCase{"FlippedTrustedComment",
                      [](MinisignLab&, Inputs& in) {
                          // Differs from the signed comment in the last letter alone; the line's
                          // form is intact.
                          ChangeLine(in, 2, "trusted comment: timestamp:0\tfile:Wardlyn.exf");
                      },
                      ErrorKind::Corrupt},
        RejectionCase{"FlippedGlobalSignature",
                      [](MinisignLab&, Inputs& in) {
                          // The file's own signature is untouched here; only the one that also
                          // covers the trusted comment is damaged.
                          ReencodeLine(in, 3, [](Bytes& bytes) { bytes[10] ^= 0x01; });
                      },
                      ErrorKind::Corrupt},
        RejectionCase{"NoKey", [](MinisignLab&, Inputs& in) { in.key.clear(); },
                      ErrorKind::NotFound},
        RejectionCase{"BlankKey", [](MinisignLab&, Inputs& in) { in.key = " \n"; },
                      ErrorKind::NotFound},
        RejectionCase{"MissingFile",
                      [](MinisignLab& lab, Inputs& in) { in.file = lab.Path("missing.exe"); },
                      ErrorKind::System},  // the open's ENOENT
        RejectionCase{"FolderInsteadOfFile",
                      [](MinisignLab& lab, Inputs& in) { in.file = lab.Path(""); },
                      ErrorKind::InvalidArgument},  // refused: not a regular file
        // A pipe with no writer would hold the check, and the update, for ever.
        RejectionCase{"PipeInsteadOfFile",
                      [](MinisignLab& lab, Inputs& in) {
                          in.file = lab.Path("pipe.exe");
                          // A failed ASSERT leaves only this lambda, not the test. The test would
                          // then go on with a path that does not exist and fail on the error's
                          // kind.
                          ASSERT_EQ(::mkfifo(in.file.c_str(), 0600), 0);
                      },
                      ErrorKind::InvalidArgument}),
    CaseName());

// Malformed keys: each is refused before the file is even read.

struct MalformedCase {
    const char* name;
    // Shared by the tests for keys and for signature files, which change the key or the signature
    // and expect different kinds of error.
    void (*change)(Inputs&);
};

class MalformedKeyTest : public SignatureTest,
                         public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedKeyTest, IsRefused) {
    Inputs inputs{m_file, m_lab->Sign(m_file, Kind::Prehashed), m_lab->PublicKey("a")};
    GetParam().change(inputs);

    const Result<Verified> check = VerifyFileSignature(inputs.file, inputs.signature, inputs.key);

    ASSERT_FALSE(check);
    // A bad key is the caller's mistake and is reported as InvalidArgument, while a bad signature
    // file below is Malformed.
    EXPECT_EQ(check.error().kind, ErrorKind::InvalidArgument) << check.error().Describe();
}

// The cases that go through Reencode remain valid base64, so they test the length and the
// algorithm bytes and not the decoding. The last one passes a .pub file's two lines where only the
// second is wanted.
INSTANTIATE_TEST_SUITE_P(
    Keys, MalformedKeyTest,
    ::testing::Values(
        MalformedCase{"NotBase64", [](Inputs& in) { in.key[5] = '*'; }},
        MalformedCase{
            "OneByteShort",
            [](Inputs& in) { in.key = Reencode(in.key, [](Bytes& b) { b.pop_back(); }); }},
        MalformedCase{
            "OneByteLong",
            [](Inputs& in) { in.key = Reencode(in.key, [](Bytes& b) { b.push_back(0); }); }},
        MalformedCase{"NotEd25519",
                      [](Inputs& in) { in.key = Reencode(in.key, [](Bytes& b) { b[1] = 'D'; }); }},
        MalformedCase{
            "WholePubFile",
            [](Inputs& in) { in.key = "untrusted comment: minisign public key\n" + in.key; }}),
    CaseName());

// Malformed signature files.

class MalformedSignatureTest : public SignatureTest,
                               public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedSignatureTest, IsRefused) {
    Inputs inputs{m_file, m_lab->Sign(m_file, Kind::Prehashed), m_lab->PublicKey("a")};
    GetParam().change(inputs);

    const Result<Verified> check = VerifyFileSignature(inputs.file, inputs.signature, inputs.key);

    ASSERT_FALSE(check);
    // One kind for all of these cases: the text could not be read as a signature, which says
    // nothing about the file or the key.
    EXPECT_EQ(check.error().kind, ErrorKind::Malformed) << check.error().Describe();
}

// A signature file is a few hundred bytes: a valid one padded past the
// limit with empty lines is refused before it is split up, while a little
// padding is still fine.
TEST_F(SignatureTest, OversizedSignatureTextIsRefused) {
    const std::string signature = m_lab->Sign(m_file, Kind::Prehashed);
    const std::string key = m_lab->PublicKey("a");
    // The same signature with two blank lines after it still verifies, so the refusal below is due
    // to the size and not to empty lines as such.
    EXPECT_TRUE(VerifyFileSignature(m_file, signature + "\n\r\n", key));

    // As many line ends as the limit allows, on top of the signature, so the text is too long
    // whatever the limit's value is.
    const std::string padded = signature + std::string(kMaxSignatureFileBytes, '\n');
    const Result<Verified> check = VerifyFileSignature(m_file, padded, key);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().kind, ErrorKind::TooLarge) << check.error().Describe();
}

// Cuts the signature after its first count lines. It is meant for counts below the four that are
// there, since a larger one would add empty lines instead.
void KeepLines(Inputs& in, std::size_t count) {
    Lines lines = SplitLines(in.signature);
    lines.resize(count);
    in.signature = JoinLines(lines);
}

INSTANTIATE_TEST_SUITE_P(
    SignatureFiles, MalformedSignatureTest,
    ::testing::Values(
        MalformedCase{"Empty", [](Inputs& in) { in.signature.clear(); }},
        MalformedCase{"OnlyUntrustedComment", [](Inputs& in) { KeepLines(in, 1); }},
        MalformedCase{"NoTrustedComment", [](Inputs& in) { KeepLines(in, 2); }},
        MalformedCase{"NoGlobalSignature", [](Inputs& in) { KeepLines(in, 3); }},
        MalformedCase{"TextAfterTheEnd", [](Inputs& in) { in.signature += "one more line\n"; }},
        MalformedCase{"FirstLineNotAComment", [](Inputs& in) { ChangeLine(in, 0, "comment: x"); }},
        MalformedCase{"ThirdLineNotATrustedComment",
                      [](Inputs& in) { ChangeLine(in, 2, "trusted: timestamp:0"); }},
        MalformedCase{"LinesSwapped",
                      [](Inputs& in) {
                          Lines lines = SplitLines(in.signature);
                          // All four lines are present and unchanged, only in the wrong order: the
                          // check must go by position and not search for the lines it needs.
                          std::swap(lines[1], lines[2]);
                          in.signature = JoinLines(lines);
                      }},
        MalformedCase{
            "SignatureNotBase64",
            [](Inputs& in) { ChangeLine(in, 1, "RUQ*" + SplitLines(in.signature)[1].substr(4)); }},
        MalformedCase{"SignatureOneByteShort",
                      [](Inputs& in) { ReencodeLine(in, 1, [](Bytes& b) { b.pop_back(); }); }},
        MalformedCase{"SignatureOneByteLong",
                      [](Inputs& in) { ReencodeLine(in, 1, [](Bytes& b) { b.push_back(0); }); }},
        MalformedCase{"UnknownAlgorithm",
                      [](Inputs& in) { ReencodeLine(in, 1, [](Bytes& b) { b[0] = 'X'; }); }},
        MalformedCase{"GlobalSignatureNotBase64",
                      [](Inputs& in) { ChangeLine(in, 3, SplitLines(in.signature)[3] + "!"); }},
        MalformedCase{"GlobalSignatureOneByteShort",
                      [](Inputs& in) { ReencodeLine(in, 3, [](Bytes& b) { b.pop_back(); }); }}),
    CaseName());

}  // namespace
}  // namespace wardlyn

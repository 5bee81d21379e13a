// CMD5 against RFC 1321's test suite and independently computed digests, and
// GetFileMD5 on files of awkward sizes and on paths it must refuse.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/case_names.h"
#include "tests/fixtures/test_files.h"
#include "update/md5.h"

namespace wardlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The size is narrowed to 32 bits, so an input must stay below 4 GiB. The split and file tests use
// this digest as their reference.
std::string DigestOf(const std::uint8_t* data, std::size_t size) {
    MD5_CTX context;
    CMD5::MD5Init(context);
    CMD5::MD5Update(context, data, static_cast<std::uint32_t>(size));
    MD5Digest digest;
    CMD5::MD5Final(digest, context);
    return CMD5::DigestText(digest);
}

std::string DigestOf(std::string_view text) {
    return DigestOf(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// For an empty vector data() may be null, so MD5Update has to accept a null pointer together with
// size 0.
std::string DigestOf(const Bytes& bytes) {
    return DigestOf(bytes.data(), bytes.size());
}

// A byte pattern that differs at every position of a block, so a word read
// from the wrong place changes the digest.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    // 31 is odd, so values repeat only after 256 positions, well beyond a 64-byte block. Positions
    // 0 and 1 give 7 and 38; position 9 gives 286, cut to 30.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

Bytes RandomBytes(std::size_t size) {
    // The fixed seed gives the same bytes on each run, so a failing size can be reproduced.
    std::mt19937 generator(1321);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
    return bytes;
}

class TempDir {
public:
    TempDir() {
        // An empty path would make File() write "file" relative to the working directory, so
        // construction fails here and the test with it.
        if (m_path.empty()) throw std::runtime_error("mkdtemp");
    }

    // The stream is a temporary, closed at the end of its statement, so the bytes are written out
    // before the path is returned.
    std::string File(const Bytes& contents, const char* name = "file") const {
        const std::string path = (m_path / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        return path;
    }
    std::string Path(const char* name) const { return (m_path / name).string(); }

private:
    // Declared before m_path, which binds to the path inside it: members are initialised in
    // declaration order.
    wardlyn::testing::TempFolder m_folder{"wardlyn-md5", std::filesystem::temp_directory_path()};
    const std::filesystem::path& m_path = m_folder.Path();
};

// Records what GetFileMD5 tells its reporter.
struct ReportLog {
    std::vector<std::string> texts;
    MD5ErrorReporter Reporter() {
        return [this](const char* text) { texts.emplace_back(text); };
    }
};

// md5sum's digest of path, or "" when md5sum is not installed.
std::string Md5sumOf(const std::string& path) {
    // popen starts a shell, which succeeds even without md5sum; a missing tool shows up as missing
    // output, not as a null pipe.
    FILE* pipe = ::popen(("md5sum '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    char line[33] = {};
    // md5sum prints 32 hex digits before the file name, so the first 32 characters are the digest.
    // A shorter read means no digest and gives "".
    const std::size_t got = std::fread(line, 1, 32, pipe);
    ::pclose(pipe);
    return got == 32 ? std::string(line, 32) : std::string();
}

struct TextCase {
    const char* name;
    std::string_view text;
    const char* digest;
};

class RfcSuiteTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RfcSuiteTest, GivesTheRfcDigest) {
    EXPECT_EQ(DigestOf(GetParam().text), GetParam().digest);
}

// RFC 1321, appendix A.5.
INSTANTIATE_TEST_SUITE_P(
    Md5, RfcSuiteTest,
    ::testing::Values(
        TextCase{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        TextCase{"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
        TextCase{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        TextCase{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        TextCase{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        TextCase{"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                 "d174ab98d277d9f5a5611c2c9f419d9f"},
        TextCase{"EightyDigits",
                 "1234567890123456789012345678901234567890"
                 "1234567890123456789012345678901234567890",
                 "57edf4a22be3c955ac49da2e2107b67a"}),
    CaseName());

struct PaddingCase {
    const char* name;
    // The message is rebuilt from this size by Pattern, so a change to Pattern makes these digests
    // stale.
    std::size_t size;
    const char* digest;  // of Pattern(size), computed with Python's hashlib
};

class PaddingTest : public ::testing::TestWithParam<PaddingCase> {};

// Around 56 bytes the length still fits in the last block or needs one more;
// around 64 and 120 the input fills a block exactly.
TEST_P(PaddingTest, GivesTheReferenceDigest) {
    EXPECT_EQ(DigestOf(Pattern(GetParam().size)), GetParam().digest);
}

// MD5 adds at least one marker byte and an 8-byte length. 55 + 9 = 64 fits one block, 56 + 9 = 65
// needs two; 119 + 9 = 128 fits two, 120 + 9 = 129 needs three.
INSTANTIATE_TEST_SUITE_P(
    Md5, PaddingTest,
    ::testing::Values(PaddingCase{"Bytes55", 55, "c9e512626618c9980ef21a96597af94c"},
                      PaddingCase{"Bytes56", 56, "ecde7caa08e9f5657c863df107cac60a"},
                      PaddingCase{"Bytes63", 63, "2f0301069e1c40af7f6c8f843b1b13f2"},
                      PaddingCase{"Bytes64", 64, "b6bf87c24b1bc334e2541387a92b981b"},
                      PaddingCase{"Bytes65", 65, "f168246f08b6134d66bd2a10343fa9f1"},
                      PaddingCase{"Bytes119", 119, "d5dc3d8264de3aa24dee105910ee27fe"},
                      PaddingCase{"Bytes120", 120, "bcc139b3848923904860d1eefd6e5923"}),
    CaseName());

TEST(Md5UpdateTest, SplitAnywhereGivesTheSameDigest) {
    const Bytes message = Pattern(150);
    const std::string whole = DigestOf(message);
    // Both cut points run from 0 to 150, so the three updates include empty ones and cuts on
    // either side of the 64- and 128-byte block ends. This shows only that splitting changes
    // nothing; PaddingTest and RfcSuiteTest compare with outside digests.
    for (std::uint32_t first = 0; first <= message.size(); ++first) {
        for (std::uint32_t second = first; second <= message.size(); ++second) {
            MD5_CTX context;
            CMD5::MD5Init(context);
            CMD5::MD5Update(context, message.data(), first);
            CMD5::MD5Update(context, message.data() + first, second - first);
            CMD5::MD5Update(context, message.data() + second,
                            static_cast<std::uint32_t>(message.size()) - second);
            MD5Digest digest;
            CMD5::MD5Final(digest, context);
            ASSERT_EQ(CMD5::DigestText(digest), whole) << "split at " << first << ", " << second;
        }
    }
}

TEST(Md5ContextTest, BitCountCarriesIntoTheHighWordAndFinalWipes) {
    MD5_CTX context{};
    CMD5::MD5Init(context);
    // As if 2^29 - 8 bytes had gone through: eight more make 2^32 bits.
    context.count[0] = 0xFFFFFFC0;
    const Bytes block = Pattern(8);
    CMD5::MD5Update(context, block.data(), 8);
    // The count is in bits: 0xFFFFFFC0 is 2^32 - 64, and 8 bytes add 64, so the low word wraps to
    // 0 and the high word takes the carry.
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 1u);

    MD5Digest digest;
    CMD5::MD5Final(digest, context);
    const MD5_CTX zero{};
    // Compares the raw bytes of the whole context, so anything that Final leaves behind, such as
    // the bit count, fails the test.
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

class FileSizeTest : public ::testing::TestWithParam<std::size_t> {};

// Files that end exactly at, just before and just after a read boundary.
TEST_P(FileSizeTest, DigestsTheWholeFile) {
    const TempDir dir;
    const Bytes contents = RandomBytes(GetParam());
    ReportLog log;
    EXPECT_EQ(CMD5::GetFileMD5(dir.File(contents), log.Reporter()), DigestOf(contents));
    EXPECT_TRUE(log.texts.empty());
}

constexpr std::size_t kBuffer = CMD5::kReadBufferSize;
INSTANTIATE_TEST_SUITE_P(Md5, FileSizeTest,
                         ::testing::Values(0, 1, 55, 64, kBuffer - 1, kBuffer, kBuffer + 1,
                                           2 * kBuffer - 1, 2 * kBuffer, 2 * kBuffer + 1));

TEST(Md5FileTest, EmptyFileGivesTheDigestOfTheEmptyMessage) {
    const TempDir dir;
    // An empty file has a real digest; the empty string is kept for failures.
    EXPECT_EQ(CMD5::GetFileMD5(dir.File({})), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5FileTest, LargeFileAgreesWithMd5sum) {
    const TempDir dir;
    // The reference comes from another program, so a fault shared by GetFileMD5 and DigestOf would
    // show here.
    const std::string path = dir.File(RandomBytes(5 * kBuffer + 4321));
    const std::string reference = Md5sumOf(path);
    if (reference.empty()) GTEST_SKIP() << "md5sum is not installed";
    EXPECT_EQ(CMD5::GetFileMD5(path), reference);
}

struct UnopenableCase {
    const char* name;
    // A function instead of a path, because some cases need the running test's own folder.
    std::string (*make)(const TempDir& dir);
};

class UnopenableFileTest : public ::testing::TestWithParam<UnopenableCase> {};

// Not a regular file, or not there: nothing to digest, and the user is told.
// A FIFO or a device would otherwise block or never end.
TEST_P(UnopenableFileTest, ReportsOpenErrorAndGivesNoDigest) {
    const TempDir dir;
    ReportLog log;
    EXPECT_EQ(CMD5::GetFileMD5(GetParam().make(dir), log.Reporter()), "");
    EXPECT_EQ(log.texts, std::vector<std::string>{"open file error"});
}

INSTANTIATE_TEST_SUITE_P(
    Md5, UnopenableFileTest,
    ::testing::Values(
        UnopenableCase{"Missing", [](const TempDir& dir) { return dir.Path("missing"); }},
        UnopenableCase{"EmptyPath", [](const TempDir&) { return std::string(); }},
        UnopenableCase{"Directory", [](const TempDir& dir) { return dir.Path(""); }},
        UnopenableCase{"Fifo",
                       [](const TempDir& dir) {
                           const std::string path = dir.Path("fifo");
                           // ADD_FAILURE does not return, which suits a lambda that has to return
                           // a string; ASSERT macros work only in void functions.
                           if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
                           return path;
                       }},
        UnopenableCase{"Device", [](const TempDir&) { return std::string("/dev/null"); }}),
    CaseName());

TEST(Md5FileTest, ReadErrorAfterOpenGivesNoDigest) {
    // The kernel shows our own memory as a regular file; reading address 0,
    // which is never mapped, fails with EIO.
    const char* path = "/proc/self/mem";
    if (::access(path, R_OK) != 0) GTEST_SKIP() << path << " is not readable";
    ReportLog log;
    // Opening succeeds and the read fails, so the result must be empty rather than the digest of
    // zero bytes, and the report differs from the open error.
    EXPECT_EQ(CMD5::GetFileMD5(path, log.Reporter()), "");
    EXPECT_EQ(log.texts, std::vector<std::string>{"read file error"});
}

TEST(Md5FileTest, WithoutReporterFailsQuietly) {
    // A default-constructed reporter has nothing to call, so the empty result is the sole sign of
    // failure.
    EXPECT_EQ(CMD5::GetFileMD5("/nonexistent/wardlyn", MD5ErrorReporter()), "");
}

}  // namespace
}  // namespace wardlyn

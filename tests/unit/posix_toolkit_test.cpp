/*
 * Checks three POSIX helpers: a retry loop for interrupted calls, the text made from an errno, and
 * opening a path that must lead to a regular file. The retry tests hand in lambdas that count
 * their own calls and set errno themselves, so no real signal is needed. The open tests share a
 * fixture that fills a temporary folder with a file, a FIFO and a folder before each test; tests
 * that need links add them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/regular_file.h"
#include "platform/posix/retry_on_eintr.h"

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

namespace fs = std::filesystem;

TEST(RetryOnEintrTest, CallsAgainWhileInterrupted) {
    int calls = 0;
    const long result = RetryOnEintr([&]() -> long {
        // Calls 1 and 2 fail with EINTR and call 3 returns 42, so a count of 3 shows that the loop
        // ends at the first success.
        if (++calls < 3) {
            errno = EINTR;
            return -1;
        }
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(calls, 3);
}

TEST(RetryOnEintrTest, PassesOtherFailuresOnAtOnce) {
    int calls = 0;
    const int result = RetryOnEintr([&] {
        ++calls;
        errno = EAGAIN;
        return -1;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(calls, 1);
}

TEST(RetryOnEintrTest, ASuccessIsNotRetriedWhateverErrnoHolds) {
    int calls = 0;
    errno = EINTR;  // left over from an earlier call
    // errno means nothing after a success, so the result has to be tested first. A loop that
    // looked at errno alone would spin here, since nothing resets it.
    const int result = RetryOnEintr([&] { return ++calls, 0; });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, 1);
}

TEST(ErrorTextTest, NamesTheOperationThePathAndTheReason) {
    EXPECT_EQ(Error::FromErrno(ENOENT, "open /tmp/x").Describe(),
              "open /tmp/x: No such file or directory");
}

class OpenRegularFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body. With an empty root the paths below would
        // be relative to the working directory.
        ASSERT_FALSE(m_root.empty());
        std::ofstream(m_root / "file") << "contents";
        ASSERT_EQ(::mkfifo((m_root / "fifo").c_str(), 0600), 0);
        fs::create_directory(m_root / "folder");
    }
    std::string Path(const char* name) const { return (m_root / name).string(); }

    wardlyn::testing::TempFolder m_folder{"wardlyn-posix-test"};
    // Refers into m_folder, which must stay declared above it because members are initialised in
    // order of declaration.
    const fs::path& m_root = m_folder.Path();
};

TEST_F(OpenRegularFileTest, OpensARegularFileForBlockingReads) {
    const auto file = OpenRegularFile(Path("file"));
    ASSERT_TRUE(file) << file.error().Describe();
    // O_NONBLOCK keeps an open from hanging on a FIFO, but it must be off in the descriptor handed
    // back.
    EXPECT_EQ(::fcntl(file->Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(file->Get(), F_GETFD) & FD_CLOEXEC, 0);
    char buffer[16] = {};
    // "contents" is 8 bytes; the zeros left in the 16-byte buffer end the string for the
    // comparison below.
    EXPECT_EQ(::read(file->Get(), buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer), "contents");
}

TEST_F(OpenRegularFileTest, FollowsALinkToARegularFile) {
    fs::create_symlink(m_root / "file", m_root / "link");
    EXPECT_TRUE(OpenRegularFile(Path("link")));
}

TEST_F(OpenRegularFileTest, RefusesAFifoWithoutWaitingForAWriter) {
    // A plain blocking open for reading would wait here for a writer, so a regression shows as a
    // hang, not as a failed check.
    const auto file = OpenRegularFile(Path("fifo"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(file.error().Describe(), Path("fifo") + " is not a regular file");
}

TEST_F(OpenRegularFileTest, RefusesAFolder) {
    const auto file = OpenRegularFile(Path("folder"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, ErrorKind::InvalidArgument);
}

TEST_F(OpenRegularFileTest, RefusesALinkToAFifoOrAFolder) {
    fs::create_symlink(m_root / "fifo", m_root / "fifo-link");
    fs::create_directory_symlink(m_root / "folder", m_root / "folder-link");
    EXPECT_FALSE(OpenRegularFile(Path("fifo-link")));
    EXPECT_FALSE(OpenRegularFile(Path("folder-link")));
}

TEST_F(OpenRegularFileTest, RefusesADevice) {
    // The device opens without trouble, so it is its type that has to refuse it.
    EXPECT_FALSE(OpenRegularFile("/dev/null"));
}

TEST_F(OpenRegularFileTest, AMissingFileGivesTheErrnoOfTheOpen) {
    const auto file = OpenRegularFile(Path("missing"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().errnum, ENOENT);
    EXPECT_EQ(file.error().Describe(), "open " + Path("missing") + ": No such file or directory");
}

}  // namespace
}  // namespace wardlyn

// One window per user: the second start finds the first and asks it to show
// itself; a socket left by a window that ended is taken over.

#include "platform/window_presence.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace wardlyn {
namespace {

class WindowPresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/wardlyn-presence-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override {
        if (m_folder.starts_with("/tmp/wardlyn-presence-")) std::filesystem::remove_all(m_folder);
    }
    const std::string& Folder() const { return m_folder; }

    std::string m_folder;
};

TEST_F(WindowPresenceTest, ASecondStartAsksTheFirstToShowItself) {
    auto first = WindowPresence::Claim(Folder());
    ASSERT_TRUE(first) << first.error().Describe();
    ASSERT_TRUE(first->has_value());

    auto second = WindowPresence::Claim(Folder());
    ASSERT_TRUE(second) << second.error().Describe();
    EXPECT_FALSE(second->has_value()) << "a second window would fight the first over the pin";
    EXPECT_TRUE((*first)->TakeRequest());

    // The first ends: its socket goes with it, and the next start is first.
    first->reset();
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/window"));
    auto third = WindowPresence::Claim(Folder());
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->has_value());
}

// A window that was killed left its socket file: nobody listens there.
TEST_F(WindowPresenceTest, TheSocketOfAKilledWindowIsTakenOver) {
    const std::string path = Folder() + "/window";
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(left);
    ASSERT_TRUE(std::filesystem::exists(path));

    auto claimed = WindowPresence::Claim(Folder());
    ASSERT_TRUE(claimed) << claimed.error().Describe();
    EXPECT_TRUE(claimed->has_value());
}

// Whoever connects without asking is not taken for a second start.
TEST_F(WindowPresenceTest, OnlyARequestShowsTheWindow) {
    auto first = WindowPresence::Claim(Folder());
    ASSERT_TRUE(first && first->has_value());
    const int idle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Folder() + "/window";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(idle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(idle, "hide\n", 5, 0), 5);
    EXPECT_FALSE((*first)->TakeRequest());
    ::close(idle);
}

}  // namespace
}  // namespace wardlyn

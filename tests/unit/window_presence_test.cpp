// One window per user: the second start finds the first and asks it to show
// itself; a socket left by a window that ended is taken over; a process of
// another user neither stops a window from starting nor makes it show.

#include "platform/window_presence.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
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

// The user whose processes play the stranger.
constexpr uid_t kStranger = 65534;

// A name of this test's own: a real window of the user may hold the user's.
PresenceAddress TestName(const char* what) {
    return {.name = "wardlyn-presence-test-" + std::to_string(::getpid()) + "-" + what,
            .abstract = true};
}

// A connection to place, made by this process.
int ConnectTo(const PresenceAddress& place) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = place.abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, place.name.data(), place.name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               place.name.size() + (place.abstract ? 0 : 1));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Runs body in a child process as another user; body writes one byte to
// ready when the test may go on, and returns the child's exit status.
class Stranger {
public:
    explicit Stranger(const std::function<int(int ready)>& body) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[0]);
            if (::setresgid(kStranger, kStranger, kStranger) != 0 ||
                ::setresuid(kStranger, kStranger, kStranger) != 0) {
                ::_exit(99);
            }
            ::_exit(body(ends[1]));
        }
        ::close(ends[1]);
        char byte = 0;
        m_ready = m_pid > 0 && ::read(ends[0], &byte, 1) == 1;
        ::close(ends[0]);
    }
    ~Stranger() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    bool Ready() const { return m_ready; }
    // The child's exit status, once it ended.
    int Wait() {
        int status = -1;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid) m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

class HostilePresenceTest : public WindowPresenceTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
        WindowPresenceTest::SetUp();
    }
};

TEST_F(WindowPresenceTest, TheUsersNameNeedsNoFolderAndPassesTheToken) {
    const PresenceAddress place = TestName("token");
    auto first = WindowPresence::Claim(place);
    ASSERT_TRUE(first) << first.error().Describe();
    ASSERT_TRUE(first->has_value());

    auto second = WindowPresence::Claim(place, {.activationToken = "kwin-4711_x.y"});
    ASSERT_TRUE(second) << second.error().Describe();
    EXPECT_FALSE(second->has_value());
    const std::optional<ShowRequest> request = (*first)->TakeRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->activationToken, "kwin-4711_x.y");

    // The name goes with its holder: nothing is left to take over.
    first->reset();
    auto third = WindowPresence::Claim(place);
    ASSERT_TRUE(third) << third.error().Describe();
    EXPECT_TRUE(third->has_value());
}

TEST_F(WindowPresenceTest, TheUsersNameOfAKilledWindowIsFreeAgain) {
    const PresenceAddress place = TestName("killed");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t window = ::fork();
    if (window == 0) {
        auto claimed = WindowPresence::Claim(place);
        const char held = claimed && claimed->has_value() ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = ::write(ends[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ends[0], &held, 1), 1);
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_EQ(held, 'y');
    ::kill(window, SIGKILL);
    ASSERT_EQ(::waitpid(window, nullptr, 0), window);

    auto claimed = WindowPresence::Claim(place);
    ASSERT_TRUE(claimed) << claimed.error().Describe();
    EXPECT_TRUE(claimed->has_value());
}

// Words that must not reach the window as a token: the request still shows it.
TEST_F(WindowPresenceTest, AHostileTokenIsDropped) {
    const PresenceAddress place = TestName("words");
    auto first = WindowPresence::Claim(place);
    ASSERT_TRUE(first && first->has_value());
    const std::string cases[] = {
        "show\ntoken two words\n",
        std::string("show\ntoken a\x01") + "b\n",
        "show\ntoken " + std::string(300, 'a') + "\n",
        "show\ntoken \n",
        "show\ntoken unended",
    };
    for (const std::string& words : cases) {
        const int socket = ConnectTo(place);
        ASSERT_GE(socket, 0);
        ASSERT_EQ(::send(socket, words.data(), words.size(), 0),
                  static_cast<ssize_t>(words.size()));
        ::close(socket);
        const std::optional<ShowRequest> request = (*first)->TakeRequest();
        ASSERT_TRUE(request.has_value()) << words;
        EXPECT_EQ(request->activationToken, "") << words;
    }
    EXPECT_FALSE(IsActivationToken("a\nb"));
    EXPECT_TRUE(IsActivationToken(std::string(255, 'a')));
}

// Another user bound the name first: the window still starts (the claim
// fails, so it meets elsewhere or runs alone), and the squatter hears nothing.
TEST_F(HostilePresenceTest, ASquatterOfTheNameNeitherStopsTheWindowNorLearnsAnything) {
    const PresenceAddress place = TestName("squatted");
    Stranger squatter([&](int ready) {
        auto held = WindowPresence::Claim(place);
        if (!held || !held->has_value()) return 1;
        [[maybe_unused]] const ssize_t written = ::write(ready, "r", 1);
        // What a window that asks would tell: nothing at all.
        while (true) {
            const int client = ::accept(held->value().Fd(), nullptr, nullptr);
            if (client < 0) {
                ::usleep(10000);
                continue;
            }
            timeval wait{2, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte = 0;
            return ::recv(client, &byte, 1, 0) > 0 ? 2 : 0;
        }
    });
    ASSERT_TRUE(squatter.Ready());

    auto claimed = WindowPresence::Claim(place, {.activationToken = "secret"});
    ASSERT_FALSE(claimed) << "a squatter's window was taken for the user's";
    EXPECT_EQ(claimed.error().kind, ErrorKind::Untrusted) << claimed.error().Describe();
    EXPECT_EQ(squatter.Wait(), 0) << "the squatter was told something";
}

// A squatter that binds the name and never listens: the claim gives up at
// once (the window meets elsewhere or runs alone), and no window is taken
// for shown.
TEST_F(HostilePresenceTest, ASquatterThatNeverListensOnlyCostsTheName) {
    const PresenceAddress place = TestName("silent");
    Stranger squatter([&](int ready) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, place.name.data(), place.name.size());
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + place.name.size());
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) return 1;
        [[maybe_unused]] const ssize_t written = ::write(ready, "r", 1);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(squatter.Ready());
    auto claimed = WindowPresence::Claim(place);
    ASSERT_FALSE(claimed) << "a name nobody answers on was taken for a running window";
}

TEST_F(HostilePresenceTest, AnotherUsersRequestDoesNotShowTheWindow) {
    const PresenceAddress place = TestName("asked");
    auto first = WindowPresence::Claim(place);
    ASSERT_TRUE(first && first->has_value());
    Stranger asker([&](int ready) {
        // As a second start of the stranger's would ask.
        auto second = WindowPresence::Claim(place);
        [[maybe_unused]] const ssize_t written = ::write(ready, "r", 1);
        return second ? 1 : 0;
    });
    ASSERT_TRUE(asker.Ready());
    EXPECT_EQ(asker.Wait(), 0) << "the stranger took the user's window for its own";
    const int socket = ConnectTo(place);
    ::close(socket);
    // Neither the stranger's connection nor the empty one asks anything.
    EXPECT_FALSE((*first)->TakeRequest());
    EXPECT_FALSE((*first)->TakeRequest());
}

// A runtime folder that others may write (an environment that points
// elsewhere): the socket file of another user there is neither asked nor removed.
TEST_F(HostilePresenceTest, AnotherUsersSocketFileIsLeftAlone) {
    ASSERT_EQ(::chmod(Folder().c_str(), 01777), 0);
    const PresenceAddress place = PresenceAddress::InFolder(Folder());
    Stranger squatter([&](int ready) {
        auto held = WindowPresence::Claim(place);
        if (!held || !held->has_value()) return 1;
        [[maybe_unused]] const ssize_t written = ::write(ready, "r", 1);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(squatter.Ready());
    auto claimed = WindowPresence::Claim(place);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().kind, ErrorKind::Untrusted);
    EXPECT_TRUE(std::filesystem::exists(place.name));
}

}  // namespace
}  // namespace wardlyn

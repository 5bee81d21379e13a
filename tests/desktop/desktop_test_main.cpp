// The main of the desktop tests. The controls' places are computed with Qt
// in this process under the offscreen platform, chosen by argument so that
// the programs the tests start inherit no platform setting.

#include <gtest/gtest.h>
#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A test that hangs (a tool blocked on the X server, a client that never
// ends) shows where, instead of ctest's silent timeout: after this long the
// process tree is printed and the run aborted.
constexpr auto kHungAfter = std::chrono::seconds(240);

class HangWatch : public ::testing::EmptyTestEventListener {
public:
    HangWatch() {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(5));
                const auto started = m_started.load();
                if (started == 0) continue;
                const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
                if (now - started < std::chrono::steady_clock::duration(kHungAfter).count()) {
                    continue;
                }
                std::fprintf(stderr, "\nthe test hangs; the processes now:\n");
                std::fflush(stderr);
                std::system("ps -e -o pid,ppid,stat,wchan:24,etime,args --forest >&2");
                std::abort();
            }
        }).detach();
    }

    void OnTestStart(const ::testing::TestInfo&) override {
        m_started = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_started = 0; }

private:
    std::atomic<std::chrono::steady_clock::rep> m_started{0};
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch);
    std::vector<char*> qtArguments{argv[0], const_cast<char*>("-platform"),
                                   const_cast<char*>("offscreen")};
    int qtCount = static_cast<int>(qtArguments.size());
    QApplication application(qtCount, qtArguments.data());
    return RUN_ALL_TESTS();
}

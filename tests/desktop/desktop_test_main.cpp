// The main of the desktop tests. The controls' places are computed with Qt
// in this process under the offscreen platform, chosen by argument so that
// the programs the tests start inherit no platform setting.

#include <gtest/gtest.h>
#include <QApplication>

#include <vector>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<char*> qtArguments{argv[0], const_cast<char*>("-platform"),
                                   const_cast<char*>("offscreen")};
    int qtCount = static_cast<int>(qtArguments.size());
    QApplication application(qtCount, qtArguments.data());
    return RUN_ALL_TESTS();
}

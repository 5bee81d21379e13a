// What Qt alone does with a command line and an environment: the secure
// execution test runs this first, without capabilities, to show that a door
// it tries really loads code, before it tries the same door on Wardlyn.

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    QTimer::singleShot(300, &application, &QCoreApplication::quit);
    return application.exec();
}

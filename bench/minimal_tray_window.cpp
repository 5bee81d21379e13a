// The least a Qt Widgets program with a window and a tray icon needs: the
// yardstick for the window's memory in the same desktop session. Its window
// says one line in the window's language, so that both draw with the same
// fonts.

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("网关已保护"));
    window.resize(300, 200);
    window.show();
    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    QSystemTrayIcon icon{QIcon(picture)};
    icon.setToolTip(QStringLiteral("Wardlyn"));
    icon.show();
    return QApplication::exec();
}

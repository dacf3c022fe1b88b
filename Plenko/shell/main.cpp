// The program: a widgets application (for the tray icon) whose windows
// are Qt Quick views in the Fusion style; PlenkoApp declares and opens them.
#include <QApplication>
#include <QIcon>
#include <QQuickStyle>

#include "PlenkoApp.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Plenko"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Plenko"));
    QGuiApplication::setDesktopFileName(QStringLiteral("plenko"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/Plenko/icons/plenko.svg")));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    PlenkoApp plenko;
    plenko.start();
    return app.exec();
}

// Corvane: the tray application that runs corvd, keeps its findings and shows them.

#include <QApplication>
#include <QSystemTrayIcon>

#include "app/corvane_app.h"
#include "views/toolkit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");
    QApplication::setDesktopFileName("Corvane");
    QApplication::setQuitOnLastWindowClosed(false);
    corvane::ui::setUpIconTheme();
    auto container = corvane::makeModelContainerOrExit();
    QSystemTrayIcon tray(corvane::ui::gnomeIcon());
    tray.setToolTip("Corvane");
    tray.show();
    return QApplication::exec();
}

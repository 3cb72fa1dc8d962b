// GoogleTest main for the application's tests: a real QApplication on the offscreen
// platform (no display needed), icon lookups set up as the application does.

#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>

#include "private_bus.h"
#include "views/toolkit.h"

int main(int argc, char** argv) {
    // As the application does: writing to a daemon that has just ended fails softly.
    std::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Every test talks to a private session bus, never to the desktop's.
    if (!corvtest::startPrivateBus()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    QApplication::setApplicationName("CorvaneTests");
    corvane::ui::setUpIconTheme();
    return RUN_ALL_TESTS();
}

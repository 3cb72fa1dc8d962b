// What the tray icon says about new alerts and a stopped watcher.

#include <gtest/gtest.h>

#include "app/tray_shell.h"

namespace corvane {
namespace {

TEST(TrayLookTest, NewAlertsAndAStoppedWatcherShowInTheIconAndTooltip) {
    struct Case {
        qint64 newAlerts;
        QString worst;
        bool stopped;
        TrayLook expected;
    };
    const Case cases[] = {
        {0, "", false, {TrayLook::Icon::Normal, "Corvane"}},
        {1, "high", false, {TrayLook::Icon::NewHigh, "Corvane: 1 new alert (high)"}},
        {12, "critical", false, {TrayLook::Icon::NewCritical, "Corvane: 12 new alerts, worst critical"}},
        {0,
         "",
         true,
         {TrayLook::Icon::Stopped, "Corvane: protection stopped\ncorvd: inotify watch limit reached"}},
        // Stopped wins the icon; the tooltip still counts what waits.
        {3,
         "critical",
         true,
         {TrayLook::Icon::Stopped,
          "Corvane: protection stopped\ncorvd: inotify watch limit reached\n3 new alerts, worst critical"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trayLook(c.newAlerts, c.worst, c.stopped, "corvd: inotify watch limit reached"), c.expected)
            << c.expected.toolTip.toStdString();
    }
}

}  // namespace
}  // namespace corvane

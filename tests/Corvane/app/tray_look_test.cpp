// What the tray icon says about new alerts and a stopped watcher, where its panel goes, and
// what the application does without a tray and when one comes late.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "app/app_delegate.h"
#include "app/tray_shell.h"
#include "platform/freedesktop_notifications.h"
#include "standin_tray_watcher.h"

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

TEST(PanelPositionTest, PanelStandsWhollyBesideTheIconAndOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize size(420, 360);
    struct Case {
        const char* where;
        QRect icon;
        QPoint expected;
    };
    const Case cases[] = {
        {"top bar, middle", {600, 0, 32, 32}, {405, 36}},
        {"top bar, right end", {1248, 0, 32, 32}, {860, 36}},
        {"bottom bar, left end", {0, 768, 32, 32}, {0, 404}},
        {"bottom bar, middle", {600, 768, 32, 32}, {405, 404}},
        {"pointer on a tray that reports no place", {988, 4, 24, 24}, {789, 32}},
    };
    for (const Case& c : cases) {
        const QPoint at = panelPosition(c.icon, size, screen);
        EXPECT_EQ(at, c.expected) << c.where;
        const QRect panel(at, size);
        EXPECT_FALSE(panel.intersects(c.icon)) << c.where;
        EXPECT_TRUE(screen.contains(panel)) << c.where;
    }
}

// With no tray the panel is the application's window, which says that closing it is not
// quitting; a tray host that comes later, at any time, gets the icon and the window goes.
TEST(TrayShellTest, WithoutATrayTheWindowKeepsWatchingAndALateHostGetsTheIcon) {
    FreedesktopNotifications notifications;
    AppDelegate delegate("/nonexistent/corvd", notifications, AppDelegate::Views{});
    TrayShell shell(delegate, [] {
        auto* panel = new QWidget();
        auto* column = new QVBoxLayout(panel);
        column->addWidget(new QLabel("findings"));
        return panel;
    });
    shell.start(std::chrono::milliseconds(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.panel()->isVisible(); }, 5000));
    EXPECT_EQ(shell.trayIcon(), nullptr);
    EXPECT_EQ(shell.panel()->windowTitle(), "Corvane");
    auto* notice = shell.panel()->findChild<QLabel*>("noTrayNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains("keeps watching")) << notice->text().toStdString();
    shell.panel()->close();
    EXPECT_FALSE(shell.panel()->isVisible());
    shell.showPanel();  // as a second start asks
    EXPECT_TRUE(shell.panel()->isVisible());

    corvtest::StandInTrayWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.trayIcon() != nullptr; }, 5000));
    EXPECT_EQ(shell.panel()->findChild<QLabel*>("noTrayNotice"), nullptr);
    EXPECT_FALSE(shell.panel()->isVisible());
}

}  // namespace
}  // namespace corvane

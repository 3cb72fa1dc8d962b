// What the tray icon says about new alerts and a stopped watcher, where its panel goes, and
// what the application does without a tray and when one comes late.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/tray_shell.h"
#include "app/watcher_status.h"
#include "platform/freedesktop_notifications.h"
#include "standin_tray_watcher.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"
#include "views/findings_view.h"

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

// At login the tray's panel may come after Corvane: given patience, no window stands in
// while it does, and the late host gets the icon. Started by hand, the window comes as soon
// as the first look found no tray (the test above).
TEST(TrayShellTest, AtLoginALateTrayIsWaitedForWithoutAWindow) {
    FreedesktopNotifications notifications;
    AppDelegate delegate("/nonexistent/corvd", notifications, AppDelegate::Views{});
    TrayShell shell(delegate, [] { return new QWidget(); });
    shell.start(std::chrono::hours(1));
    QTest::qWait(1000);
    EXPECT_FALSE(shell.panel()->isVisible());
    corvtest::StandInTrayWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.trayIcon() != nullptr; }, 5000));
    EXPECT_FALSE(shell.panel()->isVisible());
    EXPECT_EQ(shell.panel()->findChild<QLabel*>("noTrayNotice"), nullptr);
}

// The tray's menu shows no finding: its "Acknowledge All" asks about a new critical alert
// and, told to take the others, leaves the critical one new.
TEST(TrayShellTest, TheMenusAcknowledgeAllLeavesANewCriticalAlertToAQuestion) {
    corvtest::TempDir dir;
    auto container = makeModelContainerOrExit(QString::fromStdString(dir / "store/default.store"));
    WatcherStatus::shared().setModelContainer(container.get());
    struct Forget {
        ~Forget() { WatcherStatus::shared().setModelContainer(nullptr); }
    } forget;
    FreedesktopNotifications notifications;
    AppDelegate delegate(QString(), notifications, AppDelegate::Views{});
    delegate.applicationDidFinishLaunching();
    const auto critical =
        std::make_shared<Finding>("/r/hook", "Git hook modified", "critical", QStringList{"Edit"});
    container->findings().add(critical);
    for (int i = 0; i < 2; ++i) {
        container->findings().add(std::make_shared<Finding>(
            "/r/CLAUDE.md" + QString::number(i), "Instructions modified", "high", QStringList{"Edit"}));
    }
    ASSERT_TRUE(container->save());
    corvtest::StandInTrayWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    TrayShell shell(delegate, [] { return new QWidget(); });
    shell.start(std::chrono::milliseconds(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.trayIcon() != nullptr; }, 5000));
    auto* acknowledge = shell.trayIcon()->contextMenu()->findChild<QAction*>("acknowledgeAll");
    ASSERT_NE(acknowledge, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return acknowledge->isEnabled(); }, 5000));
    acknowledge->trigger();
    QMessageBox* question = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "acknowledgeAllQuestion") question = qobject_cast<QMessageBox*>(window);
    }
    ASSERT_NE(question, nullptr);
    auto* others = question->findChild<QPushButton*>("acknowledgeOthers");
    ASSERT_NE(others, nullptr);
    EXPECT_EQ(others->text(), "Acknowledge the 2 high ones");
    others->click();
    ASSERT_TRUE(container->save());
    EXPECT_EQ(container->findings().attention(), (FindingStore::Attention{1, "critical"}));
    EXPECT_FALSE(container->findings().find(critical->persistentModelID())->isAcknowledged());
}

// Without a tray the real panel is the application's window: Ctrl+W and Esc close it as its
// close button does, and corvd goes on running.
TEST(TrayShellTest, WithoutATrayCtrlWAndEscCloseTheWindowAndWatchingGoesOn) {
    corvtest::TempDir dir;
    auto container = makeModelContainerOrExit(QString::fromStdString(dir / "store/default.store"));
    WatcherStatus::shared().setModelContainer(container.get());
    const std::string daemon = dir / "corvd";
    corvtest::writeFile(daemon, "#!/bin/sh\nexec cat >/dev/null\n");
    ASSERT_EQ(::chmod(daemon.c_str(), 0755), 0);
    FreedesktopNotifications notifications;
    {
        AppDelegate delegate(QString::fromStdString(daemon), notifications, AppDelegate::Views{});
        delegate.startWatcher();
        ASSERT_NE(delegate.corvdProcess(), nullptr);
        const pid_t corvd = delegate.corvdProcess()->pid();
        TrayShell shell(delegate, [&] { return new FindingsView(*container); });
        shell.start(std::chrono::milliseconds(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shell.panel()->isVisible(); }, 5000));
        ASSERT_EQ(shell.trayIcon(), nullptr);
        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        for (const Key& key : {Key{Qt::Key_W, Qt::ControlModifier}, Key{Qt::Key_Escape, Qt::NoModifier}}) {
            shell.showPanel();
            QWidget* window = shell.panel();
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, key.key, key.modifiers);
            EXPECT_FALSE(window->isVisible())
                << QKeySequence(QKeyCombination(key.modifiers, key.key)).toString().toStdString();
        }
        EXPECT_TRUE(delegate.corvdProcess()->isRunning());
        EXPECT_EQ(delegate.corvdProcess()->pid(), corvd);
        EXPECT_FALSE(delegate.protectionStopped());
    }
    WatcherStatus::shared().setIsRunning(false);
    WatcherStatus::shared().setInputPipe(-1);
    WatcherStatus::shared().setModelContainer(nullptr);
}

}  // namespace
}  // namespace corvane

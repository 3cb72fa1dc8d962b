// What the tray icon says about new alerts and a stopped watcher, where its panel goes, and
// what the application does without a tray and when one comes late.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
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
#include "platform/status_notifier_item.h"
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
        Severity worst;
        bool stopped;
        TrayLook expected;
    };
    const Case cases[] = {
        {0, Severity::Other, false, {TrayLook::Icon::Normal, "Corvane"}},
        {1, Severity::High, false, {TrayLook::Icon::NewHigh, "Corvane: 1 new alert (high)"}},
        {12,
         Severity::Critical,
         false,
         {TrayLook::Icon::NewCritical, "Corvane: 12 new alerts, worst critical"}},
        {0,
         Severity::Other,
         true,
         {TrayLook::Icon::Stopped, "Corvane: protection stopped\ncorvd: inotify watch limit reached"}},
        // Stopped wins the icon; the tooltip still counts what waits.
        {3,
         Severity::Critical,
         true,
         {TrayLook::Icon::Stopped,
          "Corvane: protection stopped\ncorvd: inotify watch limit reached\n3 new alerts, worst critical"}},
    };
    for (const Case& c : cases) {
        // The reason is passed in every case, also when nothing is stopped. The first three
        // tooltips show that it must then be left out.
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
    // The numbers can be followed by hand. An icon at x 600, 32 wide, has its centre at 615 in
    // QRect's integer terms; minus half of 420 that gives 405. Under a top bar y is 32 plus a gap
    // of 4, over a bottom bar 768 - 360 - 4 = 404. At the right end x is held at 1280 - 420 = 860,
    // at the left end at 0.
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
        // The two checks below state the rule itself, so a case added with a wrong expected point
        // is caught even if panelPosition() agrees with it.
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
    // No patience: the window may come as soon as the first look has found no tray.
    shell.start(std::chrono::milliseconds(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.panel()->isVisible(); }, 5000));
    EXPECT_FALSE(shell.hasIcon());
    EXPECT_EQ(shell.panel()->windowTitle(), "Corvane");
    auto* notice = shell.panel()->findChild<QLabel*>("noTrayNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains("keeps watching")) << notice->text().toStdString();
    // Closing must only hide the panel. The same shell is asked for it again right after, so it
    // may not be deleted on close.
    shell.panel()->close();
    EXPECT_FALSE(shell.panel()->isVisible());
    shell.showPanel();  // as a second start asks
    EXPECT_TRUE(shell.panel()->isVisible());

    // Created only now, so that the shell has already settled for a window when the host appears.
    corvtest::StandInTrayWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.hasIcon(); }, 5000));
    // The notice speaks of having no tray, so it has to leave the panel along with the window and
    // not just be hidden with it.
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
    // An hour cannot run out during the test, so a window that shows up is a mistake and not the
    // end of the patience.
    shell.start(std::chrono::hours(1));
    // Nothing signals that a window did not come, so the event loop is given a second in which a
    // wrong one could appear.
    QTest::qWait(1000);
    EXPECT_FALSE(shell.panel()->isVisible());
    corvtest::StandInTrayWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.hasIcon(); }, 5000));
    EXPECT_FALSE(shell.panel()->isVisible());
    EXPECT_EQ(shell.panel()->findChild<QLabel*>("noTrayNotice"), nullptr);
}

namespace {

// A store the application uses and a delegate started on it, as at launch.
struct TrayWithStore {
    corvtest::TempDir dir;
    // Members are made in the order they are declared: the store needs the folder above, and the
    // delegate below needs the notifications.
    std::unique_ptr<ModelContainer> container =
        makeModelContainerOrExit(QString::fromStdString(dir / "store/default.store"));
    FreedesktopNotifications notifications;
    AppDelegate delegate{QString(), notifications, AppDelegate::Views{}};
    TrayWithStore() {
        // Registered before the launch call, as the delegate is not given the store itself.
        WatcherStatus::shared().setModelContainer(container.get());
        delegate.applicationDidFinishLaunching();
    }
    // The body of a destructor runs before the members are destroyed, so the shared status has let
    // go of the container by the time it is deleted.
    ~TrayWithStore() { WatcherStatus::shared().setModelContainer(nullptr); }
};

// A property of the tray item, read over the bus as a host does.
QVariant itemProperty(const QString& service, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << name;
    // The item that has to answer lives in this same process. BlockWithGui keeps the event loop
    // running during the wait, which a plain blocking call would not, and the 5 s end it if no
    // answer comes.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui, 5000);
    // A failed read gives an invalid QVariant. It turns into an empty string or object path, so
    // the caller's comparison fails and nothing has to be checked here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Get wraps the value in a D-Bus variant whatever its type; this takes off that one layer.
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// The tooltip's title and body.
std::pair<QString, QString> toolTipOf(const QString& service) {
    // A QDBusArgument is read strictly front to back. The structure holds an icon name, an array
    // of pictures, the title and the body, so the pictures have to be walked through, though
    // unused, to reach the two texts.
    const QDBusArgument argument = itemProperty(service, "ToolTip").value<QDBusArgument>();
    QString icon, title, body;
    argument.beginStructure();
    argument >> icon;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> body;
    argument.endStructure();
    return {title, body};
}

struct ShownItem {
    int id = 0;
    QVariantMap properties;
};

// The exported menu's items below its root, as a host lays them out.
std::vector<ShownItem> menuItems(const QString& service) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    // Asks for everything in one call: from the root entry 0, with -1 for no limit on depth and an
    // empty list for all properties.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 5000);
    std::vector<ShownItem> items;
    // A good reply has two arguments, a revision number and the layout. An error does not, and its
    // name and message then go into the failure.
    if (reply.arguments().size() != 2) {
        ADD_FAILURE() << reply.errorName().toStdString() << " " << reply.errorMessage().toStdString() << " "
                      << reply.arguments().size();
        return items;
    }
    const QDBusArgument layout = reply.arguments()[1].value<QDBusArgument>();
    int rootId = -1;
    QVariantMap rootProperties;
    layout.beginStructure();
    layout >> rootId >> rootProperties;
    layout.beginArray();
    while (!layout.atEnd()) {
        // Each child comes wrapped in a variant, unlike the root, which is a plain structure;
        // hence the extra step before beginStructure().
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        ShownItem shown;
        item.beginStructure();
        item >> shown.id >> shown.properties;
        item.beginArray();
        // Entries of submenus are read and dropped. The array has to be at its end before
        // endArray() and endStructure(), or the reading of the next item would be out of step.
        while (!item.atEnd()) {
            QDBusVariant grandchild;
            item >> grandchild;
        }
        item.endArray();
        item.endStructure();
        items.push_back(shown);
    }
    layout.endArray();
    layout.endStructure();
    return items;
}

}  // namespace

// On a StatusNotifierItem host the item is Corvane's own: its status says when a new
// critical alert (or stopped protection) needs the user, its tooltip has a title, and its
// menu is exported for the host to show; a click on the item or on a menu entry works.
TEST(TrayShellTest, OnAStatusNotifierHostTheItemSaysWhenAnAlertNeedsTheUser) {
    TrayWithStore app;
    auto& container = app.container;
    AppDelegate& delegate = app.delegate;
    // Here the host exists before the shell starts, in contrast to the two tests above.
    corvtest::StandInTrayWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    TrayShell shell(delegate, [] { return new QWidget(); });
    shell.start(std::chrono::milliseconds(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.statusNotifierItem() != nullptr; }, 5000));
    const QString service = shell.statusNotifierItem()->serviceName();
    // Having an item is not enough: a host shows it only once it has been registered with the
    // watcher under its service name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.items().contains(service); }, 5000))
        << watcher.items().join(",").toStdString();
    EXPECT_EQ(itemProperty(service, "Status").toString(), "Active");
    EXPECT_EQ(toolTipOf(service), std::make_pair(QString("Corvane"), QString()));
    EXPECT_EQ(itemProperty(service, "Menu").value<QDBusObjectPath>().path(), "/MenuBar");
    const QDBusArgument pixmaps = itemProperty(service, "IconPixmap").value<QDBusArgument>();
    int icons = 0;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> bytes;
        pixmaps.endStructure();
        // A picture has 4 bytes for each pixel, so one of 22 by 22 must have 1936. A host that
        // trusted the width and height would otherwise read a broken image.
        EXPECT_EQ(bytes.size(), width * height * 4);
        ++icons;
    }
    pixmaps.endArray();
    EXPECT_GT(icons, 0);

    // Hosts follow the item through its signals.
    QLineEdit lastStatus;
    // A QLineEdit serves as the receiver because it already has a setText(QString) slot: the last
    // status sent can be read from its text, with no receiver class to be written.
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(service, "/StatusNotifierItem",
                                                      "org.kde.StatusNotifierItem", "NewStatus", &lastStatus,
                                                      SLOT(setText(QString))));
    container->findings().add(std::make_shared<Finding>(
        "/r/.vscode/tasks.json", "VSCode tasks config modified", "critical", QStringList{"Edit"}));
    ASSERT_TRUE(container->save());
    // The signal is awaited first and the properties are read after it, as a host would do; both
    // ways have to tell the same status.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastStatus.text() == "NeedsAttention"; }, 5000));
    EXPECT_EQ(itemProperty(service, "Status").toString(), "NeedsAttention");
    EXPECT_EQ(toolTipOf(service).first, "Corvane: 1 new alert (critical)");
    container->findings().acknowledgeAll();
    ASSERT_TRUE(container->save());
    // Acknowledging has to take the item back to its calm status, or it would go on asking for
    // attention with nothing left to see.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastStatus.text() == "Active"; }, 5000));

    // The menu as the host shows it, and an entry chosen there.
    const std::vector<ShownItem> items = menuItems(service);
    QStringList labels;
    // 0 can stand for "not found", since it is the id of the menu's root and so cannot belong to
    // an entry.
    int showFindings = 0;
    for (const ShownItem& item : items) {
        // Separators are told by their type and have no label; they enter the list as "-" so that
        // the check below can look for one.
        const QString label = item.properties.value("type").toString() == "separator"
                                  ? QString("-")
                                  : item.properties.value("label").toString();
        labels << label;
        if (label == "Show Findings") showFindings = item.id;
        // Checked only if the entry is there; its absence is no failure.
        if (label == "Start at Login") {
            EXPECT_EQ(item.properties.value("toggle-type").toString(), "checkmark");
        }
    }
    EXPECT_TRUE(labels.contains("Acknowledge All")) << labels.join("|").toStdString();
    EXPECT_TRUE(labels.contains("Quit Corvane")) << labels.join("|").toStdString();
    EXPECT_TRUE(labels.contains("-"));
    ASSERT_NE(showFindings, 0) << labels.join("|").toStdString();
    QDBusMessage event =
        QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
    // The argument types have to match the method's signature: the data goes as a D-Bus variant,
    // which needs the explicit wrapping, and the timestamp is unsigned, hence 0u.
    event << showFindings << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    ASSERT_EQ(QDBusConnection::sessionBus().call(event, QDBus::BlockWithGui, 5000).type(),
              QDBusMessage::ReplyMessage);
    // The reply only confirms that the event was received. The panel may open later, so its
    // visibility is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.panel()->isVisible(); }, 5000));

    // A click on the item opens the panel too.
    shell.panel()->hide();
    QDBusMessage activate = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                           "org.kde.StatusNotifierItem", "Activate");
    // The position of the click on the screen, x before y.
    activate << 200 << 10;
    ASSERT_EQ(QDBusConnection::sessionBus().call(activate, QDBus::BlockWithGui, 5000).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.panel()->isVisible(); }, 5000));
}

// The tray's menu shows no finding: its "Acknowledge All" asks about a new critical alert
// and, told to take the others, leaves the critical one new.
TEST(TrayShellTest, TheMenusAcknowledgeAllLeavesANewCriticalAlertToAQuestion) {
    TrayWithStore app;
    auto& container = app.container;
    AppDelegate& delegate = app.delegate;
    // Kept in a variable because its ID is needed at the end, to look up this one finding among
    // the three.
    const auto critical =
        std::make_shared<Finding>("/r/hook", "Git hook modified", "critical", QStringList{"Edit"});
    container->findings().add(critical);
    // Two of them, so that the number on the question's button can be checked; the paths differ in
    // their last digit.
    for (int i = 0; i < 2; ++i) {
        container->findings().add(std::make_shared<Finding>(
            "/r/CLAUDE.md" + QString::number(i), "Instructions modified", "high", QStringList{"Edit"}));
    }
    ASSERT_TRUE(container->save());
    corvtest::StandInTrayWatcher watcher;
    ASSERT_TRUE(watcher.isRegistered());
    TrayShell shell(delegate, [] { return new QWidget(); });
    shell.start(std::chrono::milliseconds(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.hasIcon(); }, 5000));
    auto* acknowledge = shell.trayMenu()->findChild<QAction*>("acknowledgeAll");
    ASSERT_NE(acknowledge, nullptr);
    // The entry is waited for because trigger() does nothing on a disabled action.
    ASSERT_TRUE(QTest::qWaitFor([&] { return acknowledge->isEnabled(); }, 5000));
    // The question is looked for right after this with no wait, so trigger() has to return while
    // the question is still open. One that ran its own blocking loop would hold the test here.
    acknowledge->trigger();
    QMessageBox* question = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Found by object name among all top-level windows, since the shell does not hand it out.
        if (window->objectName() == "acknowledgeAllQuestion") question = qobject_cast<QMessageBox*>(window);
    }
    ASSERT_NE(question, nullptr);
    auto* others = question->findChild<QPushButton*>("acknowledgeOthers");
    ASSERT_NE(others, nullptr);
    EXPECT_EQ(others->text(), "Acknowledge the 2 high ones");
    others->click();
    ASSERT_TRUE(container->save());
    // One finding is left that asks for attention and its severity is critical: the two high ones
    // were taken and the critical one was not.
    EXPECT_EQ(container->findings().attention(), (FindingStore::Attention{1, Severity::Critical}));
    EXPECT_FALSE(container->findings().find(critical->persistentModelID())->isAcknowledged());
}

// Without a tray the real panel is the application's window: Ctrl+W and Esc close it as its
// close button does, and corvd goes on running.
TEST(TrayShellTest, WithoutATrayCtrlWAndEscCloseTheWindowAndWatchingGoesOn) {
    corvtest::TempDir dir;
    auto container = makeModelContainerOrExit(QString::fromStdString(dir / "store/default.store"));
    WatcherStatus::shared().setModelContainer(container.get());
    const std::string daemon = dir / "corvd";
    // exec replaces the shell with cat, so the pid seen by the delegate is that of the process
    // that keeps running until its input is closed.
    corvtest::writeFile(daemon, "#!/bin/sh\nexec cat >/dev/null\n");
    ASSERT_EQ(::chmod(daemon.c_str(), 0755), 0);
    FreedesktopNotifications notifications;
    {
        // The inner block ends the shell and then the delegate while the store and the shared
        // status are still there; both are taken down only after it.
        AppDelegate delegate(QString::fromStdString(daemon), notifications, AppDelegate::Views{});
        delegate.startWatcher();
        ASSERT_NE(delegate.corvdProcess(), nullptr);
        // Remembered so that a daemon that ran through can be told from one that was ended and
        // started again, which would also count as running.
        const pid_t corvd = delegate.corvdProcess()->pid();
        // The real view is used here and not a bare widget, since the key handling under test is
        // part of the window.
        TrayShell shell(delegate,
                        [&] { return new FindingsView(*container, &delegate, WatcherStatus::shared()); });
        shell.start(std::chrono::milliseconds(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shell.panel()->isVisible(); }, 5000));
        ASSERT_FALSE(shell.hasIcon());
        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        for (const Key& key : {Key{Qt::Key_W, Qt::ControlModifier}, Key{Qt::Key_Escape, Qt::NoModifier}}) {
            // The key before has closed the window, so each round opens it again.
            shell.showPanel();
            QWidget* window = shell.panel();
            QApplication::setActiveWindow(window);
            // Shortcuts work only in the active window, so a key sent too early would have no
            // effect and look like a failure of the shortcut.
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, key.key, key.modifiers);
            EXPECT_FALSE(window->isVisible())
                << QKeySequence(QKeyCombination(key.modifiers, key.key)).toString().toStdString();
        }
        EXPECT_TRUE(delegate.corvdProcess()->isRunning());
        EXPECT_EQ(delegate.corvdProcess()->pid(), corvd);
        EXPECT_FALSE(delegate.protectionStopped());
    }
    // The shared status would carry the state of this daemon into later tests, and its pointer to
    // the store would outlive the container.
    WatcherStatus::shared().setIsRunning(false);
    WatcherStatus::shared().setInputPipe(-1);
    WatcherStatus::shared().setModelContainer(nullptr);
}

}  // namespace
}  // namespace corvane

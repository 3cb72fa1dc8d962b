// Corvane: the tray application that runs corvd, keeps its findings and shows them.

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/headless_core.h"
#include "app/instance_lock.h"
#include "app/start_notices.h"
#include "app/tray_shell.h"
#include "app/watcher_status.h"
#include "platform/aux_executable.h"
#include "platform/freedesktop_notifications.h"
#include "platform/instance_service.h"
#include "platform/termination_signals.h"
#include "platform/ui_language.h"
#include "store/directory_store.h"
#include "views/directory_view.h"
#include "views/file_viewer_view.h"
#include "views/findings_view.h"
#include "views/history_view.h"
#include "views/toolkit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");
    QApplication::setDesktopFileName("Corvane");
    QApplication::setQuitOnLastWindowClosed(false);
    corvane::quitOnTerminationSignals(&app);
    // One language in every window: the user's first one that Corvane speaks.
    corvane::installUiLanguage(QLocale::system().uiLanguages());
    corvane::ui::setUpIconTheme();
    QApplication::setWindowIcon(corvane::ui::gnomeIcon());

    // One instance per user: two would write the same store and run two daemons.
    const corvane::InstanceLock instanceLock = corvane::takeInstanceLock();
    if (!instanceLock.lock && instanceLock.error.isEmpty() &&
        instanceLock.holderKind == corvane::InstanceKind::Headless) {
        // The headless runner has no window to show; the user is told where it is.
        const QString message = QObject::tr(
                                    "Corvane is already running without a window (corvane run, process %1). "
                                    "Stop it first to use the tray: systemctl --user stop corvane")
                                    .arg(instanceLock.holderPid);
        std::fprintf(stderr, "%s\n", qPrintable(message));
        corvane::FreedesktopNotifications::postNow(QObject::tr("Corvane is already running"), message);
        return 1;
    }
    if (!instanceLock.lock && instanceLock.error.isEmpty()) {
        // Started again from the applications menu: the running one shows itself, so the
        // user is not left with nothing on screen.
        std::fputs(corvane::InstanceService::activateRunning()
                       ? "Corvane is already running. It was asked to show "
                         "its window.\n"
                       : "Corvane is already running.\n",
                   stderr);
        return 0;
    }

    if (!instanceLock.error.isEmpty())
        std::fprintf(stderr, "Corvane: %s; going on without it\n", qPrintable(instanceLock.error));

    corvane::HeadlessCore core;
    corvane::ModelContainer* container = &core.container();
    corvane::StartNotices notices;
    notices.damagedStore = core.damagedStore();
    notices.restored = core.restored();
    notices.watched = static_cast<qsizetype>(container->directories().records().size());
    notices.store = container->path();

    corvane::FreedesktopNotifications notifications;
    corvane::WatcherStatus& watcher = corvane::WatcherStatus::shared();
    // The windows ask the delegate for the other windows; it is made just below them.
    corvane::AppDelegate* actions = nullptr;
    corvane::AppDelegate::Views views{
        [&] { return new corvane::DirectoryView(*container, notifications, watcher); },
        [&](const QString& path, const QString& rule) {
            auto* viewer = new corvane::FileViewerView(path, rule);
            viewer->setWatchedFolders(corvane::watchedPaths(container->directories().records()));
            return viewer;
        },
        [&](const corvane::FindingFilter& filter) {
            return new corvane::HistoryView(*container, actions, filter);
        },
    };
    corvane::AppDelegate delegate(corvane::auxiliaryExecutablePath("corvd"), notifications, views);
    actions = &delegate;
    corvane::TrayShell tray(delegate,
                            [&] { return new corvane::FindingsView(*container, &delegate, watcher); });

    corvane::InstanceService instance;
    instance.registerOnBus();
    QObject::connect(&instance, &corvane::InstanceService::activationRequested, &delegate, [&] {
        if (container->directories().records().empty()) {
            delegate.openDirectoryWindow();
        } else {
            tray.showPanel();
        }
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                     [&](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) delegate.applicationWillBecomeActive();
                     });
    // Opening the panel from the tray is turning to the application, whether or not the
    // window system reports an activation for it.
    QObject::connect(&tray, &corvane::TrayShell::panelShown, &delegate,
                     [&] { delegate.applicationWillBecomeActive(); });
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &delegate,
                     [&] { delegate.applicationShouldTerminateAfterLastWindowClosed(); });
    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching();
        // At login the tray's panel may start after Corvane: it is given a moment before
        // the window stands in for it.
        tray.start(QApplication::arguments().contains("--at-login") ? std::chrono::milliseconds(3000)
                                                                    : std::chrono::milliseconds(0));
        // Start-up problems set right are told the way findings are: on the desktop.
        corvane::postStartNotices(notifications, notices);
    });
    return QApplication::exec();
}

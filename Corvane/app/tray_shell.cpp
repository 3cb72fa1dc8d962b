#include "app/tray_shell.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "app/app_delegate.h"
#include "app/watcher_status.h"
#include "platform/autostart.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

const QString kWatcherService = "org.kde.StatusNotifierWatcher";

// Keeps the panel on screen next to `anchor`, below it when there is room, else above.
QPoint panelPosition(QPoint anchor, QSize size) {
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QPoint at(anchor.x() - size.width() / 2, anchor.y() + 8);
    if (at.y() + size.height() > area.bottom()) at.setY(anchor.y() - size.height() - 8);
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    return at;
}

// The application's icon with a dot in its corner: red while a critical alert is new,
// orange for a high one.
QIcon badgedIcon(bool critical) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = ui::gnomeIcon().pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal diameter = size * 0.5;
        const QRectF dot(size - diameter, 0, diameter, diameter);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(critical ? QColor(0xd7, 0x00, 0x15) : QColor(0xf0, 0x8c, 0x00));
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

TrayLook trayLook(qint64 newAlerts, const QString& worstSeverity, bool stopped, const QString& stopReason) {
    QString alerts;
    if (newAlerts > 0) {
        alerts = newAlerts == 1 ? TrayShell::tr("1 new alert (%1)").arg(worstSeverity)
                                : TrayShell::tr("%1 new alerts, worst %2").arg(newAlerts).arg(worstSeverity);
    }
    if (stopped) {
        QString tip = TrayShell::tr("Corvane: protection stopped\n%1").arg(stopReason);
        if (!alerts.isEmpty()) tip += "\n" + alerts;
        return {TrayLook::Icon::Stopped, tip};
    }
    if (newAlerts > 0) {
        return {worstSeverity == "critical" ? TrayLook::Icon::NewCritical : TrayLook::Icon::NewHigh,
                TrayShell::tr("Corvane: %1").arg(alerts)};
    }
    return {TrayLook::Icon::Normal, TrayShell::tr("Corvane")};
}

TrayShell::TrayShell(AppDelegate& delegate, std::function<QWidget*()> makePanel, QObject* parent)
    : QObject(parent), delegate_(delegate), makePanel_(std::move(makePanel)) {}

TrayShell::~TrayShell() {
    delete panel_.data();
}

void TrayShell::start(std::chrono::milliseconds patience) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A tray that is already there (a StatusNotifierItem host or an XEmbed tray) needs no wait.
    if (!bus.isConnected() || QSystemTrayIcon::isSystemTrayAvailable()) {
        createTray();
        return;
    }
    // Asked without blocking: a blocking D-Bus call could freeze the start for 25 s.
    auto* watcher =
        new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayShell::createTray);
    auto* pending =
        new QDBusPendingCallWatcher(bus.interface()->asyncCall("NameHasOwner", kWatcherService), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<bool> reply = *w;
        w->deleteLater();
        if (!reply.isError() && reply.value()) createTray();
    });
    QTimer::singleShot(patience, this, &TrayShell::createTray);
}

QWidget* TrayShell::panel() {
    if (!panel_) {
        panel_ = makePanel_();
        panel_->setObjectName("findingsPanel");
        panel_->setWindowTitle(tr("Findings"));
        panel_->setFixedSize(420, 360);
    }
    return panel_;
}

void TrayShell::createTray() {
    if (created_) return;
    created_ = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // No tray at all: the panel becomes an ordinary window so the application stays usable.
        QWidget* window = panel();
        window->setWindowFlags(Qt::Window);
        window->setWindowTitle(tr("Corvane"));
        // With no tray there is no way back to a closed panel: closing it quits.
        window->installEventFilter(this);
        window->setWindowIcon(ui::gnomeIcon());
        raiseWindow(window);
        emit ready();
        return;
    }
    tray_ = std::make_unique<QSystemTrayIcon>(ui::gnomeIcon());
    tray_->setToolTip(tr("Corvane"));
    menu_.reset(buildMenu());
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        const QRect icon = tray_->geometry();
        // The StatusNotifierItem path reports no geometry: the pointer is where the icon is.
        togglePanel(icon.isValid() && !icon.isEmpty() ? icon.center() : QCursor::pos());
    });
    connect(&delegate_, &AppDelegate::protectionChanged, this, &TrayShell::showProtection);
    connect(&delegate_, &AppDelegate::attentionChanged, this, &TrayShell::showProtection);
    showProtection();
    tray_->show();
    emit ready();
}

void TrayShell::showProtection() {
    if (!tray_) return;
    const FindingStore::Attention attention = delegate_.attention();
    const TrayLook look = trayLook(attention.newAlerts, attention.worstSeverity,
                                   delegate_.protectionStopped(), delegate_.stopReason());
    if (look == shown_) return;
    shown_ = look;
    switch (look.icon) {
        case TrayLook::Icon::Stopped:
            tray_->setIcon(ui::symbol("exclamationmark.triangle.fill", QColor(0xd7, 0x00, 0x15), 32));
            break;
        case TrayLook::Icon::NewCritical:
        case TrayLook::Icon::NewHigh:
            tray_->setIcon(badgedIcon(look.icon == TrayLook::Icon::NewCritical));
            break;
        case TrayLook::Icon::Normal:
            tray_->setIcon(ui::gnomeIcon());
            break;
    }
    tray_->setToolTip(look.toolTip);
}

bool TrayShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && !tray_ && event->type() == QEvent::Close) QCoreApplication::quit();
    return QObject::eventFilter(watched, event);
}

QMenu* TrayShell::buildMenu() {
    auto* menu = new QMenu();
    menu->addAction(tr("Show Findings"), this, [this] { togglePanel(QCursor::pos()); });
    menu->addAction(tr("Watched Directories…"), &delegate_, &AppDelegate::openDirectoryWindow);
    menu->addAction(tr("Findings History…"), &delegate_, [this] { delegate_.openHistoryWindow(); });
    QAction* acknowledge = menu->addAction(tr("Acknowledge All"), &delegate_, [] {
        if (ModelContainer* container = WatcherStatus::shared().modelContainer())
            container->findings().acknowledgeAll();
    });
    acknowledge->setObjectName("acknowledgeAll");
    acknowledge->setEnabled(delegate_.attention().newAlerts > 0);
    connect(&delegate_, &AppDelegate::attentionChanged, acknowledge,
            [this, acknowledge] { acknowledge->setEnabled(delegate_.attention().newAlerts > 0); });
    menu->addAction(tr("Clear Findings"), &delegate_, &AppDelegate::clearFindings);
    // Trays that show only menus have no panel to undo a clear from.
    QAction* undo = menu->addAction(tr("Undo Clear"), &delegate_, &AppDelegate::undoClear);
    undo->setObjectName("undoClear");
    undo->setEnabled(delegate_.clearPending());
    connect(&delegate_, &AppDelegate::clearingChanged, undo,
            [this, undo] { undo->setEnabled(delegate_.clearPending()); });
    menu->addSeparator();
    QAction* login = menu->addAction(tr("Start at Login"));
    login->setObjectName("startAtLogin");
    login->setCheckable(true);
    login->setChecked(Autostart::isEnabled());
    connect(login, &QAction::toggled, this, [login](bool on) {
        if (!Autostart::setEnabled(on, QCoreApplication::applicationFilePath()))
            login->setChecked(Autostart::isEnabled());
    });
    menu->addSeparator();
    menu->addAction(tr("Quit Corvane"), qApp, &QCoreApplication::quit);
    return menu;
}

void TrayShell::showPanel() {
    QWidget* window = panel();
    if (window->isVisible() && window->isActiveWindow()) return;
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    togglePanel(icon.isValid() && !icon.isEmpty() ? icon.center() : QCursor::pos());
}

void TrayShell::togglePanel(QPoint anchor) {
    QWidget* window = panel();
    if (window->isVisible() && window->isActiveWindow()) {
        window->hide();
        return;
    }
    if (tray_) {
        window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window->move(panelPosition(anchor, window->size()));
    }
    raiseWindow(window);
    emit panelShown();
}

}  // namespace corvane

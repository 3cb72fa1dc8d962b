#include "app/tray_shell.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "app/app_delegate.h"
#include "app/watcher_status.h"
#include "platform/autostart.h"
#include "platform/status_notifier_item.h"
#include "platform/tray_host.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "views/acknowledge_all.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

// Where the icon is: its geometry where the tray reports it, else around the pointer that
// just clicked it (the StatusNotifierItem path reports none).
QRect iconArea(const QSystemTrayIcon* tray) {
    const QRect icon = tray ? tray->geometry() : QRect();
    if (icon.isValid() && !icon.isEmpty()) return icon;
    const QPoint pointer = QCursor::pos();
    return {pointer - QPoint(12, 12), QSize(24, 24)};
}

}  // namespace

QPoint panelPosition(QRect icon, QSize size, QRect area) {
    // Wholly below the icon when there is room, else wholly above it; never over it.
    QPoint at(icon.center().x() - size.width() / 2, icon.bottom() + 1 + 4);
    if (at.y() + size.height() - 1 > area.bottom()) at.setY(icon.top() - 4 - size.height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return at;
}

namespace {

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

TrayLook trayLook(qint64 newAlerts, Severity worstSeverity, bool stopped, const QString& stopReason) {
    QString alerts;
    if (newAlerts > 0) {
        // The severity in the reader's language.
        const QString worst =
            worstSeverity == Severity::Critical ? TrayShell::tr("critical") : TrayShell::tr("high");
        alerts = newAlerts == 1 ? TrayShell::tr("1 new alert (%1)").arg(worst)
                                : TrayShell::tr("%1 new alerts, worst %2").arg(newAlerts).arg(worst);
    }
    if (stopped) {
        // The reason is corvd's own words and may name any path: it goes on a line of its
        // own below ours. The tip reaches the tray host as plain text, or (in an XEmbed tray)
        // Qt's tool tip, which judges rich text by the first line alone.
        QString tip = TrayShell::tr("Corvane: protection stopped") + '\n' + stopReason;
        if (!alerts.isEmpty()) tip += "\n" + alerts;
        return {TrayLook::Icon::Stopped, tip};
    }
    if (newAlerts > 0) {
        return {worstSeverity == Severity::Critical ? TrayLook::Icon::NewCritical : TrayLook::Icon::NewHigh,
                TrayShell::tr("Corvane: %1").arg(alerts)};
    }
    return {TrayLook::Icon::Normal, TrayShell::tr("Corvane")};
}

TrayShell::TrayShell(AppDelegate& delegate, std::function<QWidget*()> makePanel, QObject* parent)
    : QObject(parent),
      delegate_(delegate),
      makePanel_(std::move(makePanel)),
      hostWatch_(new TrayHostWatch(this)) {}

TrayShell::~TrayShell() {
    delete panel_.data();
}

void TrayShell::start(std::chrono::milliseconds patience) {
    connect(hostWatch_, &TrayHostWatch::hostFound, this, &TrayShell::createTray);
    // Without a tray the application still needs a window; the icon comes whenever a host does.
    connect(hostWatch_, &TrayHostWatch::firstLookDone, this, [this, patience] {
        QTimer::singleShot(patience, this, [this] {
            if (!hasIcon()) showWithoutTray();
        });
    });
    hostWatch_->start();
}

QWidget* TrayShell::panel() {
    if (!panel_) {
        panel_ = makePanel_();
        panel_->setObjectName("findingsPanel");
        panel_->setWindowTitle(tr("Findings"));
        panel_->setFixedSize(420, 360);
        panel_->installEventFilter(this);
        // A frameless popup needs an edge of its own to stand apart from what lies under it.
        panel_->setAttribute(Qt::WA_StyledBackground);
        panel_->setStyleSheet(
            "#findingsPanel { border: 1px solid palette(dark); background: palette(window); }");
    }
    return panel_;
}

void TrayShell::showWithoutTray() {
    if (hasIcon() || noTrayNotice_) return;
    // No tray: the panel becomes an ordinary window so the application stays usable.
    QWidget* window = panel();
    window->setWindowFlags(Qt::Window);
    window->setWindowTitle(tr("Corvane"));
    window->setWindowIcon(ui::gnomeIcon());
    // Closing the window is not quitting: protection goes on, and the window says so and
    // how to get it back.
    auto* notice =
        new QLabel(tr("No system tray: Corvane keeps watching after this window closes. Open it again "
                      "from the applications menu; Ctrl+Q quits."),
                   window);
    notice->setObjectName("noTrayNotice");
    notice->setWordWrap(true);
    notice->setTextFormat(Qt::PlainText);
    notice->setContentsMargins(ui::kStandardPadding, 6, ui::kStandardPadding, 6);
    notice->setFont(ui::textFont(ui::TextStyle::Caption));
    ui::setTextColor(notice, ui::foreground(ui::Foreground::Secondary, window->palette()));
    if (auto* column = qobject_cast<QBoxLayout*>(window->layout())) {
        column->insertWidget(0, notice);
    } else {
        notice->hide();
    }
    noTrayNotice_ = notice;
    raiseWindow(window);
    emit ready();
}

void TrayShell::createTray() {
    if (hasIcon()) return;
    // A window shown while there was no tray becomes the popup again.
    const bool wasWindow = noTrayNotice_ != nullptr;
    delete noTrayNotice_.data();
    if (wasWindow && panel_) {
        panel_->hide();
        panel_->setWindowTitle(tr("Findings"));
    }
    menu_.reset(buildMenu());
    if (hostWatch_->kind() == TrayHostWatch::Kind::StatusNotifier) {
        // An item of our own: Qt's cannot say that an alert needs the user.
        sni_ = std::make_unique<StatusNotifierItem>(menu_.get());
        if (!sni_->isExported()) sni_.reset();
    }
    if (sni_) {
        connect(sni_.get(), &StatusNotifierItem::activated, this, [this](QPoint at) {
            lastIconArea_ = at.isNull() ? iconArea(nullptr) : QRect(at - QPoint(12, 12), QSize(24, 24));
            togglePanel(lastIconArea_);
        });
    } else {
        tray_ = std::make_unique<QSystemTrayIcon>(ui::gnomeIcon());
        tray_->setToolTip(tr("Corvane"));
        tray_->setContextMenu(menu_.get());
        connect(tray_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason != QSystemTrayIcon::Trigger) return;
                    lastIconArea_ = iconArea(tray_.get());
                    togglePanel(lastIconArea_);
                });
    }
    connect(&delegate_, &AppDelegate::protectionChanged, this, &TrayShell::showProtection);
    connect(&delegate_, &AppDelegate::attentionChanged, this, &TrayShell::showProtection);
    showProtection();
    if (tray_) tray_->show();
    if (!wasWindow) emit ready();
}

void TrayShell::showProtection() {
    if (!hasIcon()) return;
    const FindingStore::Attention attention = delegate_.attention();
    const TrayLook look = trayLook(attention.newAlerts, attention.worstSeverity,
                                   delegate_.protectionStopped(), delegate_.stopReason());
    if (look == shown_) return;
    shown_ = look;
    QIcon icon;
    switch (look.icon) {
        case TrayLook::Icon::Stopped:
            icon = ui::symbol("exclamationmark.triangle.fill", QColor(0xd7, 0x00, 0x15), 32);
            break;
        case TrayLook::Icon::NewCritical:
        case TrayLook::Icon::NewHigh:
            icon = badgedIcon(look.icon == TrayLook::Icon::NewCritical);
            break;
        case TrayLook::Icon::Normal:
            icon = ui::gnomeIcon();
            break;
    }
    if (tray_) {
        tray_->setIcon(icon);
        tray_->setToolTip(look.toolTip);
    }
    if (sni_) {
        sni_->setIcon(icon);
        // The first line is the tooltip's title; what follows (a reason, the alerts) its body.
        const qsizetype feed = look.toolTip.indexOf('\n');
        sni_->setToolTip(look.toolTip.left(feed), feed < 0 ? QString() : look.toolTip.mid(feed + 1));
        // A new critical alert, or protection that stopped, needs the user now.
        sni_->setStatus(look.icon == TrayLook::Icon::NewCritical || look.icon == TrayLook::Icon::Stopped
                            ? StatusNotifierItem::Status::NeedsAttention
                            : StatusNotifierItem::Status::Active);
    }
}

bool TrayShell::eventFilter(QObject* watched, QEvent* event) {
    // The popup closes when another window takes the focus: a click elsewhere, or a
    // viewer or window opened from it; not for its own question (Acknowledge All's).
    const QWidget* modal = QApplication::activeModalWidget();
    if (watched == panel_ && hasIcon() && event->type() == QEvent::WindowDeactivate &&
        !QApplication::activePopupWidget() && !(modal && modal->parentWidget() == panel_))
        panel_->hide();
    return QObject::eventFilter(watched, event);
}

QMenu* TrayShell::buildMenu() {
    auto* menu = new QMenu();
    // From the menu the pointer is on the menu, not the icon: where the icon was last
    // clicked is the better guess on trays that do not say where it is.
    menu->addAction(tr("Show Findings"), this, [this] {
        const QRect reported = tray_ ? tray_->geometry() : QRect();
        togglePanel(reported.isValid() && !reported.isEmpty() ? reported
                    : lastIconArea_.isValid()                 ? lastIconArea_
                                                              : iconArea(tray_.get()));
    });
    menu->addAction(tr("Watched Directories…"), &delegate_, &AppDelegate::openDirectoryWindow);
    menu->addAction(tr("Findings History…"), &delegate_, [this] { delegate_.openHistoryWindow(); });
    // The menu shows no finding: a new critical alert is asked about, never taken along.
    QAction* acknowledge = menu->addAction(tr("Acknowledge All"), &delegate_, [] {
        if (ModelContainer* container = WatcherStatus::shared().modelContainer())
            acknowledgeAllSeen(container->findings(), {}, nullptr);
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
    togglePanel(tray_ || !lastIconArea_.isValid() ? iconArea(tray_.get()) : lastIconArea_);
}

void TrayShell::togglePanel(QRect icon) {
    QWidget* window = panel();
    if (window->isVisible() && window->isActiveWindow()) {
        window->hide();
        return;
    }
    if (hasIcon()) {
        window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        const QScreen* screen = QGuiApplication::screenAt(icon.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        window->move(panelPosition(icon, window->size(), area));
    }
    raiseWindow(window);
    emit panelShown();
}

}  // namespace corvane

#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "models/severity.h"

class QMenu;
class QWidget;

namespace corvane {

class AppDelegate;
class StatusNotifierItem;
class TrayHostWatch;

/// What the tray icon shows: its picture and its tooltip.
struct TrayLook {
    enum class Icon {
        Normal,
        /// New alerts wait: a dot on the icon, red for a critical one, orange for high.
        NewHigh,
        NewCritical,
        /// Protection stopped: a red triangle.
        Stopped,
    };
    Icon icon = Icon::Normal;
    QString toolTip;
    friend bool operator==(const TrayLook&, const TrayLook&) = default;
};

/// The look for `newAlerts` new alerts whose worst is `worstSeverity`, with protection
/// stopped (for `stopReason`) or not. The tool tip's first line is always the application's
/// own words, so that Qt never takes the tip for markup, whatever the reason says.
TrayLook trayLook(qint64 newAlerts, Severity worstSeverity, bool stopped, const QString& stopReason);

/// Where the panel of `size` goes for the tray icon at `icon`, on the screen's `area`:
/// centred under the icon and wholly below it, or wholly above it when there is no room
/// below, kept on the screen.
QPoint panelPosition(QRect icon, QSize size, QRect area);

/// The tray item and its findings panel. The icon is created once a tray host is there:
/// Qt decides once per process whether the StatusNotifierItem tray exists, so it is not
/// asked before a host is. A left click toggles the 420 × 360 panel beside the icon, a
/// popup with a border that closes on Esc, when it loses the focus and when a finding or
/// window is opened from it; the context menu offers the panel's actions for trays that
/// only show menus. Without any tray (at once, or after a short wait at login) the panel is an ordinary
/// window that says Corvane keeps watching when it is closed; a host that comes later, at any time, gets the
/// icon and the window becomes the popup. Main thread only.
class TrayShell : public QObject {
    Q_OBJECT
  public:
    TrayShell(AppDelegate& delegate, std::function<QWidget*()> makePanel, QObject* parent = nullptr);
    ~TrayShell() override;

    /// Looks for a tray host and shows the icon, or the panel as a window once the first
    /// look found none and `patience` more has passed (at login, for a panel that starts
    /// after Corvane; started by hand, the window comes at once).
    void start(std::chrono::milliseconds patience = std::chrono::milliseconds(0));

    /// Qt's tray icon, used for XEmbed trays; none on a StatusNotifierItem host.
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    /// The item shown to a StatusNotifierItem host; none on an XEmbed tray.
    StatusNotifierItem* statusNotifierItem() const { return sni_.get(); }
    /// Whether an icon is in a tray (of either kind).
    bool hasIcon() const { return tray_ || sni_; }
    /// The icon's menu, once there is an icon.
    QMenu* trayMenu() const { return menu_.get(); }
    QWidget* panel();
    /// Shows the panel beside the tray icon at `icon` (global coordinates), or hides it
    /// when shown.
    void togglePanel(QRect icon);
    /// Shows the panel (beside the icon, or as the window it is without a tray).
    void showPanel();

  signals:
    /// The icon (or, without a tray, the panel window) is up.
    void ready();
    /// The user opened the panel: the application is turned to, as when it becomes active.
    void panelShown();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createTray();
    void showWithoutTray();
    QMenu* buildMenu();
    // The icon and tooltip say whether protection stopped and how many alerts are new.
    void showProtection();

    AppDelegate& delegate_;
    std::function<QWidget*()> makePanel_;
    QPointer<QWidget> panel_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<StatusNotifierItem> sni_;
    std::unique_ptr<QMenu> menu_;
    TrayHostWatch* hostWatch_;
    QPointer<QWidget> noTrayNotice_;
    QRect lastIconArea_;  // where the icon was when last clicked
    std::optional<TrayLook> shown_;
};

}  // namespace corvane

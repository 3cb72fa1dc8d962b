#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

namespace corvane {

class StatusNotifierItemAdaptor;
class DBusMenuAdaptor;

/// The tray icon as a StatusNotifierItem of its own (`org.kde.StatusNotifierItem` on the
/// session bus, its menu exported as `com.canonical.dbusmenu`), for trays that host such
/// items. Qt's own tray icon keeps its status "Active" whatever happens and leaves its
/// tooltip's title to the application name; this one says "NeedsAttention" while an alert
/// needs the user and gives the tooltip a title and a body. It registers with the session's
/// `org.kde.StatusNotifierWatcher`, again whenever the watcher starts anew. Main thread only.
class StatusNotifierItem : public QObject {
    Q_OBJECT
  public:
    enum class Status { Active, NeedsAttention };

    /// Exports the item, its menu being `menu` (kept by the caller, it must outlive this).
    explicit StatusNotifierItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    /// Whether the item is on the bus under its own name.
    bool isExported() const { return exported_; }
    /// The bus name the item is known by (what the watcher was given).
    QString serviceName() const { return serviceName_; }

    void setIcon(const QIcon& icon);
    /// The tooltip: `title` on its first line, `body` (plain text, may be empty) below.
    void setToolTip(const QString& title, const QString& body);
    void setStatus(Status status);

    // What the adaptors read.
    const QIcon& icon() const { return icon_; }
    QString toolTipTitle() const { return toolTipTitle_; }
    QString toolTipBody() const { return toolTipBody_; }
    QString statusName() const;
    QMenu* menu() const { return menu_; }

  signals:
    /// The host asked for the item's main action (a left click) at `at` (global
    /// coordinates; null where the host does not say).
    void activated(QPoint at);
    /// Emitted on changes, for the adaptor to tell the host.
    void iconChanged();
    void toolTipChanged();
    void statusChanged(const QString& status);

  private:
    void registerWithWatcher();

    QDBusConnection connection_;
    QString serviceName_;
    QPointer<QMenu> menu_;
    StatusNotifierItemAdaptor* item_ = nullptr;
    QObject* menuObject_ = nullptr;
    QIcon icon_;
    QString toolTipTitle_;
    QString toolTipBody_;
    Status status_ = Status::Active;
    bool exported_ = false;
};

}  // namespace corvane

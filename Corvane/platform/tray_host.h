#pragma once

#include <QObject>
#include <QString>

class QTimer;

namespace corvane {

/// Where StatusNotifierItem hosts register, on the session bus.
inline const QString kStatusNotifierWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kStatusNotifierWatcherPath = QStringLiteral("/StatusNotifierWatcher");

/// Notices a tray host: an XEmbed tray (an owner of the screen's `_NET_SYSTEM_TRAY_S<n>`
/// selection) or a StatusNotifierItem host registered with the session's
/// `org.kde.StatusNotifierWatcher`. Asked directly, because Qt answers whether the
/// StatusNotifierItem tray exists once per process: an application that asked Qt before
/// the host came up would never dock. Hosts that start late (the usual race at login)
/// are noticed whenever they come. Main thread only.
class TrayHostWatch : public QObject {
    Q_OBJECT
  public:
    explicit TrayHostWatch(QObject* parent = nullptr);

    /// Starts watching; `hostFound` is emitted once, as soon as a host is there (at once
    /// when one already is).
    void start();
    bool found() const { return found_; }

    enum class Kind { XEmbed, StatusNotifier };
    /// What kind of host was found (meaningful once `found`).
    Kind kind() const { return kind_; }

    /// Whether the X display has an XEmbed tray now (false off X11).
    static bool xembedTrayOwned();

  signals:
    void hostFound();
    /// The first look is over (its answer came, or there was no bus to ask): emitted once,
    /// after `hostFound` when that look found one.
    void firstLookDone();

  private:
    void check();
    void foundOne();

    void firstLookOver();

    QTimer* poll_;
    bool found_ = false;
    bool firstLookOver_ = false;
    Kind kind_ = Kind::XEmbed;
};

}  // namespace corvane

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace corvtest {

/// A StatusNotifierWatcher with a host on the private bus, on a connection of its own: what
/// a desktop's tray offers applications, registered when the test says so.
class StandInTrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  public:
    StandInTrayWatcher();
    ~StandInTrayWatcher() override;
    bool isRegistered() const { return registered_; }

    bool isHostRegistered() const { return true; }
    QStringList items() const { return items_; }
    int protocolVersion() const { return 0; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    QDBusConnection connection_;
    QStringList items_;
    bool registered_ = false;
};

}  // namespace corvtest

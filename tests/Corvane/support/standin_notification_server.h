#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace corvtest {

/// One Notify call as the server received it.
struct NotifyCall {
    QString appName;
    uint replacesId;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
    uint id;
};

/// A notification server on the private bus, on a connection of its own, that records
/// what it is asked and can emit the signals a real server sends.
class StandInNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    StandInNotificationServer();
    ~StandInNotificationServer() override;
    bool isRegistered() const { return registered_; }

    QList<NotifyCall> calls;
    QList<uint> closed;  ///< ids CloseNotification was called with
    QStringList capabilities = {"actions", "body"};

    /// Emits ActionInvoked(id, key) as a real server does when a notification is clicked.
    void invokeAction(uint id, const QString& key = "default");

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    void CloseNotification(uint id);

private:
    QDBusConnection connection_;
    bool registered_ = false;
    uint nextId_ = 1;
};

}  // namespace corvtest

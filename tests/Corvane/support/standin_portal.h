#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace corvtest {

/// One OpenFile call as the portal received it.
struct OpenFileCall {
    QString parentWindow;
    QString title;
    QVariantMap options;
    QString requestPath;
};

/// The desktop portal's file chooser on the private bus, on a connection of its own: it
/// records what it is asked and answers when the test says so, as a user would.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
  public:
    StandInPortal();
    ~StandInPortal() override;
    bool isRegistered() const { return registered_; }

    /// Answers the last call: `response` 0 with `uris` chosen, 1 cancelled.
    void respond(uint response, const QStringList& uris) const;

    QList<OpenFileCall> calls;

  public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options);

  private:
    QDBusConnection connection_;
    bool registered_ = false;
};

}  // namespace corvtest

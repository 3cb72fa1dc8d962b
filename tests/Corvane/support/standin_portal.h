#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace corvtest {

/// One OpenFile or SaveFile call as the portal received it.
struct OpenFileCall {
    QString method;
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

    /// Answers the last call: `response` 0 with `uris` chosen, 1 cancelled; `filter`, when
    /// given, names the file type left chosen in a save dialog.
    void respond(uint response, const QStringList& uris, const QString& filter = {}) const;

    /// The names of the filters a SaveFile call offered, in order.
    static QStringList filterNames(const QVariantMap& options);

    QList<OpenFileCall> calls;

  public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options);
    QDBusObjectPath SaveFile(const QString& parentWindow, const QString& title, const QVariantMap& options);

  private:
    QDBusObjectPath record(const QString& method, const QString& parentWindow, const QString& title,
                           const QVariantMap& options);

    QDBusConnection connection_;
    bool registered_ = false;
};

}  // namespace corvtest

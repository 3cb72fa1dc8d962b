#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QDBusArgument;
class QWidget;

namespace corvane {

/// The portal's file filter, `(sa(us))`: a name and its patterns, each a kind (0: a glob)
/// and its text.
struct PortalPattern {
    uint kind = 0;
    QString text;
};
struct PortalFilter {
    QString name;
    QList<PortalPattern> patterns;
};
QDBusArgument& operator<<(QDBusArgument& argument, const PortalPattern& pattern);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalPattern& pattern);
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter);
/// Makes the filter types known to Qt D-Bus (once; later calls do nothing).
void registerPortalTypes();

/// The desktop's own file chooser, asked through the XDG desktop portal
/// (`org.freedesktop.portal.FileChooser`): the dialog the user knows, with their bookmarks,
/// in their desktop's look. The answer comes as a signal, only from the portal that was
/// asked. One question per object. Main thread only.
class PortalFileChooser : public QObject {
    Q_OBJECT
  public:
    /// A choice of file types offered when saving: its name and its glob patterns.
    struct Filter {
        QString name;
        QStringList globs;
    };

    explicit PortalFileChooser(QObject* parent = nullptr);

    /// Asks for one folder (`OpenFile` with `directory`), the chooser standing over
    /// `parent`'s window. Exactly one of `chosen`, `cancelled` or `unavailable` follows.
    void chooseFolder(QWidget* parent, const QString& title);

    /// Asks where to save a file (`SaveFile`): `name` suggested in `folder`, `filters`
    /// offered with the first chosen. Exactly one of `chosen`, `cancelled` or
    /// `unavailable` follows; `chosenFilter` then names the filter the user left chosen.
    void saveFile(QWidget* parent, const QString& title, const QString& name, const QString& folder,
                  const QList<Filter>& filters);

    /// The name of the filter chosen in the save dialog, or "" when the portal did not say.
    QString chosenFilter() const { return chosenFilter_; }

  signals:
    /// The user chose the local file or folder `url`.
    void chosen(const QUrl& url);
    /// The user closed the chooser without choosing.
    void cancelled();
    /// No portal answers, or it cannot do what was asked: use another chooser.
    void unavailable();

  private slots:
    void onResponse(uint response, const QVariantMap& results);

  private:
    void ask(QWidget* parent, const QString& method, const QString& title, QVariantMap options);
    void finish();

    QString requestPath_;
    QString chosenFilter_;
    bool done_ = false;
};

}  // namespace corvane

Q_DECLARE_METATYPE(corvane::PortalPattern)
Q_DECLARE_METATYPE(corvane::PortalFilter)

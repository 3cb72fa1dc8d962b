#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QWidget;

namespace corvane {

/// The desktop's own folder chooser, asked through the XDG desktop portal
/// (`org.freedesktop.portal.FileChooser.OpenFile` with `directory`): the dialog the user
/// knows, with their bookmarks, in their desktop's look. The answer comes as a signal,
/// only from the portal that was asked. Main thread only.
class PortalFolderChooser : public QObject {
    Q_OBJECT
  public:
    explicit PortalFolderChooser(QObject* parent = nullptr);

    /// Asks the portal for one folder, the chooser standing over `parent`'s window.
    /// Exactly one of `chosen`, `cancelled` or `unavailable` follows.
    void open(QWidget* parent, const QString& title);

  signals:
    /// The user chose the local folder `url`.
    void chosen(const QUrl& url);
    /// The user closed the chooser without a folder.
    void cancelled();
    /// No portal answers, or it cannot choose folders: use another chooser.
    void unavailable();

  private slots:
    void onResponse(uint response, const QVariantMap& results);

  private:
    void finish();

    QString requestPath_;
    QString portalOwner_;
    bool done_ = false;
};

}  // namespace corvane

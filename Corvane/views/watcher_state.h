#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>

#include "models/persistent_identifier.h"

namespace corvane {

/// The watcher as the windows see it: whether it runs, and which folders it is given.
class WatcherState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
  public:
    using QObject::QObject;

    virtual bool isRunning() const = 0;
    /// Directories that stay in the store for now but are not to be watched (a removal that
    /// can still be undone).
    virtual void setHeldBack(QSet<PersistentIdentifier> ids) = 0;
    /// Gives the watcher the folders to watch, at once.
    virtual void sendDirectories(const QStringList& paths) = 0;

  signals:
    void isRunningChanged(bool running);
};

}  // namespace corvane

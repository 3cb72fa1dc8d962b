#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <vector>

#include "models/directory.h"
#include "models/folder_paths.h"
#include "store/model_container.h"
#include "views/watcher_state.h"

namespace corvane {

/// The application's one status object: whether corvd runs, where its input goes, and the
/// one model container. Views watch `isRunning` through its signal. Main thread only.
class WatcherStatus : public WatcherState {
    Q_OBJECT
  public:
    /// The one instance, created on first use.
    static WatcherStatus& shared();

    bool isRunning() const override { return isRunning_; }
    /// Notifies only when the value changes.
    void setIsRunning(bool running);

    /// The write end of the daemon's standard input of the latest launch, or -1.
    int inputPipe() const { return inputPipe_; }
    void setInputPipe(int fd) { inputPipe_ = fd; }

    ModelContainer* modelContainer() const { return modelContainer_; }
    void setModelContainer(ModelContainer* container) { modelContainer_ = container; }

    void setHeldBack(QSet<PersistentIdentifier> ids) override { heldBack_ = std::move(ids); }
    /// The paths corvd is to watch: the model container's watched directories but those
    /// held back.
    QStringList pathsToWatch() const;

    /// Writes one directory-list block (each path and a line feed, then one more line
    /// feed) in one write; nothing while the daemon is not running. A path that holds a
    /// line feed (or ends in a carriage return, or is empty) cannot travel in a block
    /// without changing it: it is left out with a line on standard error. Write errors are
    /// dropped.
    void sendDirectories(const QStringList& paths) override;

  private:
    WatcherStatus() = default;

    bool isRunning_ = false;
    int inputPipe_ = -1;
    QPointer<ModelContainer> modelContainer_;
    QSet<PersistentIdentifier> heldBack_;
};

/// The block that `paths` make, without the paths that cannot travel in one (those are
/// named in `rejected`).
QByteArray directoryBlock(const QStringList& paths, QStringList* rejected = nullptr);

}  // namespace corvane

#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace corvane {

class DirectoryStore;
class FindingStore;

/// The application's one on-disk store: an SQLite file in WAL mode with a table of watched
/// directories and one of findings, each reached through its typed store. Changes are
/// staged and written together, in one transaction, on the next turn of the event loop; a
/// save that fails (a full disk) keeps them and is tried again a little later. A small
/// preallocated reserve file beside the store is given up at quit when the last save fails,
/// so that what is still staged then is not lost to a full disk. Each save that changes the
/// watched folders also writes them to a list beside the store (folder_list.h), which
/// brings them back when the store has to be set aside. Main thread only.
class ModelContainer : public QObject {
    Q_OBJECT
  public:
    /// The tables a change touches (Metadata: bookkeeping that no store reloads for).
    enum class Table { Directory, Finding, Metadata };

    /// The schema this build writes. Stores of version 1.0.0 are brought up to it (every
    /// finding kept, each new until acknowledged); any other version is refused untouched.
    static constexpr const char* kSchemaVersion = "1.2.0";

    /// Opens (creating when needed) the store at `path`. Fails with a description when the
    /// file cannot be opened, is damaged, holds a schema version this build cannot read, or
    /// when the store or its journal files are anything but regular files of the user.
    static std::variant<std::unique_ptr<ModelContainer>, QString> create(const QString& path);

    /// The default location: "default.store" in the application's XDG data directory.
    static QString defaultStorePath();

    ~ModelContainer() override;

    FindingStore& findings() { return *findings_; }
    const FindingStore& findings() const { return *findings_; }
    DirectoryStore& directories() { return *directories_; }

    const QString& path() const { return path_; }
    QSqlDatabase database() const;

    /// Stages one statement for the next save; `bind` binds its values. Statements run in
    /// the order staged.
    void stage(Table table, QString statement, std::function<void(QSqlQuery&)> bind);
    /// Writes every staged change in one transaction. On failure nothing is written, the
    /// changes stay staged and `error` (when given) says why.
    bool save(QString* error = nullptr);
    /// Whether changes wait for `save`.
    bool hasChanges() const { return !pending_.empty(); }

    /// Writes the store anew at its path when its file was deleted while open (everything
    /// saved so far is copied from the open connection), so that what is saved from now on
    /// is not lost with the deleted file. Called before each save. False when that fails.
    bool reviveIfDeleted();

    /// The size of the reserve file kept beside the store (0: none): 4 MiB unless a test says
    /// otherwise, less on a disk without room for that. Made at open and again after each
    /// successful save while missing.
    void setReserveSize(qint64 bytes);
    /// Whether the checkpoint thread has journal pages to copy into the store.
    bool checkpointPending() const;

    /// From now on notices changes that another process (the command line) commits to the
    /// store: at once through its journal file, and at the latest every few seconds. The
    /// directories are read again when that happens.
    void watchOtherWriters();

    /// The reserve file's path: the store's path with ".reserve" added.
    QString reservePath() const { return path_ + ".reserve"; }

  signals:
    /// Changes to `table` were saved.
    void saved(corvane::ModelContainer::Table table);
    /// Another connection committed a change to the store.
    void changedElsewhere();

  private:
    ModelContainer(QString path, QString connectionName);
    void scheduleSave(std::chrono::milliseconds delay);
    bool trySave(QString* error);
    void keepReserve();
    // Writes the watched folders to their list beside the store (see folder_list.h).
    void keepFolderList();
    void scheduleCheckpoint();
    void checkOtherWriters();
    bool releaseReserve();

    struct Change {
        Table table;
        QString statement;
        std::function<void(QSqlQuery&)> bind;
    };

    QString path_;
    QString connectionName_;
    std::vector<Change> pending_;
    bool saveScheduled_ = false;
    bool saveFailing_ = false;  // said once on standard error until a save succeeds again
    qint64 reserveSize_ = 4 * 1024 * 1024;
    bool reserveKept_ = false;
    bool folderListFailing_ = false;  // said once on standard error until it is written again
    // Pages of journal after which the checkpoint thread copies them into the store.
    static constexpr qint64 kCheckpointPages = 1000;
    class Checkpointer;
    QThread checkpointThread_;
    std::unique_ptr<Checkpointer> checkpointer_;
    std::unique_ptr<FindingStore> findings_;
    std::unique_ptr<DirectoryStore> directories_;
    std::unique_ptr<QFileSystemWatcher> journalWatch_;
    QTimer* otherWritersPoll_ = nullptr;
    QTimer* otherWritersSoon_ = nullptr;
    qint64 dataVersion_ = -1;
};

}  // namespace corvane

#pragma once

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <memory>
#include <variant>

namespace corvane {

class ModelContext;

/// The models a store holds, in order, and the schema's version.
struct Schema {
    QStringList models;  ///< e.g. {"Directory", "Finding"}
    QString version;     ///< e.g. "1.0.0"
};

/// The application's one on-disk store: an SQLite file in WAL mode, one table per model.
/// Owns the main context. Main thread only.
class ModelContainer : public QObject {
    Q_OBJECT
public:
    /// Opens (creating when needed) the store at `path` for `schema`. Fails with a
    /// description when the file cannot be opened or holds another schema version.
    static std::variant<std::unique_ptr<ModelContainer>, QString> create(const Schema& schema, const QString& path);

    /// The default location: "default.store" in the application's XDG data directory.
    static QString defaultStorePath();

    ~ModelContainer() override;

    /// The context the views' live queries read; it saves by itself soon after a change
    /// and when the container goes away.
    ModelContext& mainContext() { return *main_; }

    /// A new context on the same store, for one-off fetches and deletions.
    std::unique_ptr<ModelContext> makeContext();

    const QString& path() const { return path_; }
    QSqlDatabase database() const;

    /// Writes the store anew at its path when its file was deleted while open (everything
    /// saved so far is copied from the open connection), so that what is saved from now on
    /// is not lost with the deleted file. Called before each save. False when that fails.
    bool reviveIfDeleted();

    /// A new identifier for a record of `entity`, never handed out before in this store.
    std::int64_t nextRowId(const QString& entity);

signals:
    /// Records of these models were inserted or deleted and saved.
    void recordsChanged(const QStringList& entities);

private:
    ModelContainer(QString path, QString connectionName);

    QString path_;
    QString connectionName_;
    std::unique_ptr<ModelContext> main_;
    QHash<QString, std::int64_t> nextRowIds_;
};

}  // namespace corvane

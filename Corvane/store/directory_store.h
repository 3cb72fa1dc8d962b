#pragma once

#include <QObject>
#include <vector>

#include "models/directory.h"

class QSqlQuery;

namespace corvane {

class ModelContainer;

/// The watched directories, few enough to be kept in memory: `records` is always what the
/// table holds as of the last save, in the order added. Additions and removals are staged
/// in the container and saved on the next turn of the event loop; `changed` follows when
/// the records differ. Main thread only.
class DirectoryStore : public QObject {
    Q_OBJECT
  public:
    explicit DirectoryStore(ModelContainer& container);

    /// The table's definition, for a new store.
    static QString createStatement();
    /// Reads the stored directories. False (with `error`) on failure.
    bool load(QString* error);

    /// The saved directories, in the order added.
    const std::vector<DirectoryRef>& records() const { return records_; }

    /// Adds `directory`, which gets its persistent identifier now.
    void add(const DirectoryRef& directory);
    /// Removes the directory with this identifier.
    void remove(const PersistentIdentifier& id);

    /// Reads the table again; `changed` when the directories differ.
    void reload();

  signals:
    /// The saved directories changed.
    void changed();

  private:
    static DirectoryRef read(const QSqlQuery& query);
    // Stages keeping the next identifier in the metadata, so none is given twice.
    void keepHighWater();

    ModelContainer& container_;
    std::vector<DirectoryRef> records_;
    qint64 nextRowId_ = 1;
};

}  // namespace corvane

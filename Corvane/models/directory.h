#pragma once

#include <QUrl>
#include <memory>

#include "models/persistent_identifier.h"

namespace corvane {

/// One directory the user asked to watch. The flags keep the values they were created
/// with; only `watchNewFiles` and `watchNewDirectories` decide whether it is sent to corvd.
class Directory {
  public:
    /// A new record for the directory at `url`, with the flags a newly added directory has.
    explicit Directory(QUrl url) : url_(std::move(url)) {}
    Directory(QUrl url, bool watchNewFiles, bool watchNewDirectories, bool isRepository, bool isPromptFolder)
        : url_(std::move(url)),
          watchNewFiles_(watchNewFiles),
          watchNewDirectories_(watchNewDirectories),
          isRepository_(isRepository),
          isPromptFolder_(isPromptFolder) {}

    const QUrl& url() const { return url_; }
    bool watchNewFiles() const { return watchNewFiles_; }
    bool watchNewDirectories() const { return watchNewDirectories_; }
    bool isRepository() const { return isRepository_; }
    bool isPromptFolder() const { return isPromptFolder_; }

    /// Whether corvd is told to watch it.
    bool isWatched() const { return watchNewFiles_ || watchNewDirectories_; }
    /// The decoded file-system path of `url` (never percent-encoded).
    QString path() const { return url_.toLocalFile(); }

    /// Set by the store when the record is inserted.
    const PersistentIdentifier& persistentModelID() const { return id_; }
    void setPersistentModelID(PersistentIdentifier id) { id_ = std::move(id); }

  private:
    QUrl url_;
    bool watchNewFiles_ = true;
    bool watchNewDirectories_ = false;
    bool isRepository_ = false;
    bool isPromptFolder_ = false;
    PersistentIdentifier id_;
};

using DirectoryRef = std::shared_ptr<Directory>;

}  // namespace corvane

#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>

#include "models/directory.h"
#include "views/watcher_state.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class ModelContainer;

class NotificationCenter;

/// The "Watched Directories" window's content: the permission row, the title row with
/// the add button, and the stored directories with a remove button each (or the empty
/// state). Keeps corvd's watch set equal to the list: the paths of the watched
/// directories are sent on first show and after every change of the list. Main thread only.
class DirectoryView : public QWidget {
    Q_OBJECT
  public:
    /// The folders shown are given to `watcher` as they change.
    DirectoryView(ModelContainer& container, NotificationCenter& notifications, WatcherState& watcher,
                  QWidget* parent = nullptr);

    const std::vector<DirectoryRef>& items() const;
    bool showNotificationPermissionButton() const { return showPermission_; }

    /// Opens the folder chooser (non-modal, directories only, one at a time): the desktop's
    /// own through its portal, Qt's where no portal answers.
    void chooseDirectory();
    /// Qt's chooser, while it is open.
    QFileDialog* folderChooser() const { return chooser_; }
    /// Inserts a new directory for `url`, as the chooser does when it ends with OK.
    void addDirectory(const QUrl& url);

    /// Removes `directory`, undoably: it leaves the list and the watch set at once and is
    /// deleted once `undoTime` has passed without `undoRemove` (or when the view goes).
    void removeDirectory(const DirectoryRef& directory);
    /// Brings back the directories of removals that are still undoable.
    void undoRemove();
    /// How long a removal can be undone (tests shorten it).
    void setUndoTime(std::chrono::milliseconds time) { removeTimer_.setInterval(time); }

    ~DirectoryView() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void openOwnChooser();
    void rebuildList();
    // One folder's row: its path and its remove button.
    QWidget* directoryRow(const DirectoryRef& directory, QWidget* list);
    void synchronizeDirectories();
    void checkPermission();
    void commitRemovals();
    // The directories but those being removed.
    std::vector<DirectoryRef> visibleDirectories() const;

    ModelContainer& container_;
    NotificationCenter& notifications_;
    WatcherState& watcher_;
    bool showPermission_ = false;
    bool appeared_ = false;
    QWidget* permissionRow_;
    QLabel* permissionStatus_;
    QPushButton* allowButton_ = nullptr;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
    QPointer<QFileDialog> chooser_;
    QPointer<QObject> portalChooser_;
    QSet<PersistentIdentifier> removing_;
    QTimer removeTimer_;
    QWidget* undoBar_;
};

}  // namespace corvane

#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/file_loading.h"
#include "views/viewer_tab.h"

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedLayout;
class QTimer;

namespace corvane {

class DiffView;
class FileContentView;
namespace ui {
class PathLabel;
class SegmentedPicker;
}  // namespace ui

/// A finding's window: the file name and path, the Diff/File picker, the rule badge and
/// the Open, Show in Folder and Copy Path buttons, then the file's uncommitted git changes
/// or its text, each under a line that says what is shown when it is not simply the file.
///
/// The file and the diff are loaded off the UI thread when the view comes on screen and
/// assigned together (a busy line shows when that takes longer than 200 ms); an empty diff
/// switches to the File tab. While shown, the view loads again when the file changes;
/// hidden, it lets its text go and loads again when shown. Ctrl+F finds text in the tab
/// shown. Main thread only.
class FileViewerView : public QWidget {
    Q_OBJECT
  public:
    FileViewerView(QString path, QString ruleName, QWidget* parent = nullptr);

    const QString& content() const { return content_; }
    const QString& diff() const { return diff_; }
    ViewerTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(ViewerTab tab);
    bool isLoaded() const { return loaded_; }
    /// Whether the busy line is what the body shows.
    bool isShowingProgress() const;

    DiffView* diffView() const { return diffView_; }
    FileContentView* fileContentView() const { return fileView_; }

    /// The line above the diff (new, deleted, binary, why git could not be asked), or empty.
    const QString& diffNotice() const { return diffNotice_; }
    /// The line above the file's text (binary, cut, deleted, unreadable and why), or empty.
    const QString& fileNotice() const { return fileNotice_; }

    /// The folders the user watches: until the file's repository is known (it is looked for
    /// with the load), the path keeps in view the folder below the watched one that holds it.
    void setWatchedFolders(const QStringList& folders);
    /// The folder holding `.git` nearest above the file, once loaded; empty when none is.
    const QString& repositoryFolder() const { return repository_; }

    /// The git helper the diff load asks (the one shipped beside the application); for tests.
    void setGitProbe(const QString& probe) { probe_ = probe; }

    /// Shows the find bar with its field focused.
    void startFind();
    /// Selects the next (or, `backwards`, the previous) match of the find field's text in
    /// the tab shown, wrapping around; false when there is none.
    bool findNext(bool backwards = false);

  signals:
    /// The file and the diff have been assigned.
    void loaded();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* makeHeader();
    void startLoad();
    void applyLoad(const LoadedFile& file, const LoadedDiff& diff);
    void release();
    void fileMayHaveChanged();
    QPlainTextEdit* shownText() const;
    void keepRepositoryInView();

    QString path_;
    QString ruleName_;
    QString content_;
    QString diff_;
    QString diffNotice_;
    QString fileNotice_;
    QString repository_;
    QStringList watchedFolders_;
    QString stamp_;  // what the file looked like at the last load: reloads only on a change
    ViewerTab selectedTab_ = ViewerTab::diff;
    bool loadStarted_ = false;
    bool loaded_ = false;
    bool everLoaded_ = false;
    bool fileViewStale_ = false;  // the text is set into the file tab when it is first shown
    quint64 generation_ = 0;      // a load started before a release or a newer load is dropped
    QString probe_ = gitProbePath();
    ui::PathLabel* pathLabel_;
    ui::SegmentedPicker* picker_;
    QStackedLayout* body_;
    DiffView* diffView_;
    QWidget* filePage_;
    QLabel* fileNoticeLabel_;
    FileContentView* fileView_;
    QWidget* progressPage_;
    QTimer* progressDelay_;
    QTimer* changeDelay_;
    QFileSystemWatcher* watcher_ = nullptr;
    QWidget* findBar_;
    QLineEdit* findField_;
    QLabel* findStatus_;
    QLabel* actionProblem_ = nullptr;  // says why the file could not be opened in an editor
};

}  // namespace corvane

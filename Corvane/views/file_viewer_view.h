#pragma once

#include <QString>
#include <QWidget>

#include "platform/file_loading.h"
#include "views/viewer_tab.h"

class QLabel;
class QStackedLayout;

namespace corvane {

class DiffView;
class FileContentView;
namespace ui {
class SegmentedPicker;
}

/// A finding's window: the file name and path, the Diff/File picker, the rule badge and
/// the open button, then the file's uncommitted git changes or its text. The file and the
/// diff are loaded off the UI thread when the view first comes on screen and assigned
/// together; an empty diff switches to the File tab. Main thread only.
class FileViewerView : public QWidget {
    Q_OBJECT
  public:
    FileViewerView(QString path, QString ruleName, QWidget* parent = nullptr);

    const QString& content() const { return content_; }
    const QString& diff() const { return diff_; }
    ViewerTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(ViewerTab tab);
    bool isLoaded() const { return loaded_; }

    DiffView* diffView() const { return diffView_; }
    FileContentView* fileContentView() const { return fileView_; }

    /// The line above the diff (untracked, binary, why git could not be asked), or empty.
    const QString& diffNotice() const { return diffNotice_; }

    /// The git helper the diff load asks (the one shipped beside the application); for tests.
    void setGitProbe(const QString& probe) { probe_ = probe; }

  signals:
    /// The file and the diff have been assigned.
    void loaded();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void startLoad();
    void applyLoad(const QString& content, const LoadedDiff& diff);

    QString path_;
    QString ruleName_;
    QString content_;
    QString diff_;
    QString diffNotice_;
    ViewerTab selectedTab_ = ViewerTab::diff;
    bool loadStarted_ = false;
    bool loaded_ = false;
    bool fileViewStale_ = false;  // the text is set into the file tab when it is first shown
    QString probe_ = gitProbePath();
    ui::SegmentedPicker* picker_;
    QStackedLayout* body_;
    DiffView* diffView_;
    FileContentView* fileView_;
    QLabel* openProblem_ = nullptr;  // says why the file could not be opened in an editor
};

}  // namespace corvane

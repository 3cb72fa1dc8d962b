#include "views/file_viewer_view.h"

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "models/folder_paths.h"
#include "models/rule_names.h"
#include "models/watch_event.h"
#include "platform/file_manager.h"
#include "platform/text_editor.h"
#include "views/diff_view.h"
#include "views/elided_label.h"
#include "views/file_content_view.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

constexpr int kProgressDelayMs = 200;
// A file larger than this is first shown by its start while the rest is read and decoded.
constexpr qint64 kFirstLookBytes = 1 << 20;
// Editors save in several steps (write a copy, rename it over, touch it): one load after
// they are done.
constexpr int kChangeSettleMs = 250;

// What the file at `path` looks like on disk: it changed when this does.
QString fileStamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("absent");
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_size)
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec)
        .arg(st.st_ctim.tv_sec)
        .arg(st.st_ctim.tv_nsec);
}

// The rule's name on a rounded fill.
ui::ElidedLabel* ruleBadge(const QString& rule, QWidget* parent) {
    auto* badge = new ui::ElidedLabel(visibleText(ruleDisplayName(rule)), parent, Qt::ElideRight);
    badge->setObjectName("ruleBadge");
    badge->setFont(ui::textFont(ui::TextStyle::Caption));
    badge->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const QColor fill = ui::foreground(ui::Foreground::Quaternary, parent->palette());
    const QColor text = ui::foreground(ui::Foreground::Secondary, parent->palette());
    badge->setStyleSheet(
        QString("QLabel { background: %1; color: %2; border-radius: 4px; padding: 4px 8px; }")
            .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb)));
    // Every rule's name whole (the longest are near 40 characters); only a name longer
    // than any rule has is cut.
    const int badgeRoom = badge->fontMetrics().averageCharWidth() * 40 + 16;
    badge->setMaximumWidth(badgeRoom);
    badge->setMinimumWidth(std::min(badge->sizeHint().width(), badgeRoom));
    return badge;
}

// A key filter for the find field: Enter finds the next match, Shift+Enter the previous.
class FindKeys : public QObject {
  public:
    explicit FindKeys(FileViewerView* view) : QObject(view), view_(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return QObject::eventFilter(watched, event);
        view_->findNext(key->modifiers().testFlag(Qt::ShiftModifier));
        return true;
    }

  private:
    FileViewerView* view_;
};

}  // namespace

FileViewerView::FileViewerView(QString path, QString ruleName, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), ruleName_(std::move(ruleName)) {
    using namespace ui;
    addWindowShortcuts(this, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(makeHeader());
    actionProblem_ = new QLabel(this);
    actionProblem_->setObjectName("openProblem");
    actionProblem_->setTextFormat(Qt::PlainText);
    actionProblem_->setContentsMargins(kStandardPadding, 0, kStandardPadding, 4);
    actionProblem_->setFont(textFont(TextStyle::Caption));
    setTextColor(actionProblem_, foreground(Foreground::Secondary, palette()));
    actionProblem_->hide();
    column->addWidget(actionProblem_);

    findBar_ = new QWidget(this);
    findBar_->setObjectName("findBar");
    auto* findRow = new QHBoxLayout(findBar_);
    findRow->setContentsMargins(kStandardPadding, 0, kStandardPadding, kStandardSpacing);
    findField_ = new QLineEdit(findBar_);
    findField_->setObjectName("findField");
    findField_->setPlaceholderText(tr("Find"));
    findField_->setAccessibleName(tr("Find"));
    findField_->setClearButtonEnabled(true);
    findField_->installEventFilter(new FindKeys(this));
    findStatus_ = new QLabel(findBar_);
    findStatus_->setObjectName("findStatus");
    setTextColor(findStatus_, foreground(Foreground::Secondary, palette()));
    findRow->addWidget(findField_, 1);
    findRow->addWidget(findStatus_);
    findBar_->hide();
    column->addWidget(findBar_);
    connect(findField_, &QLineEdit::textChanged, this, [this] { findStatus_->clear(); });

    column->addWidget(ui::divider(this));

    auto* bodyHost = new QWidget(this);
    body_ = new QStackedLayout(bodyHost);
    diffView_ = new DiffView(bodyHost);
    filePage_ = new QWidget(bodyHost);
    auto* fileColumn = new QVBoxLayout(filePage_);
    fileColumn->setContentsMargins(0, 0, 0, 0);
    fileColumn->setSpacing(0);
    fileNoticeLabel_ = noticeLabel("fileNotice", filePage_);
    fileView_ = new FileContentView(filePage_);
    fileColumn->addWidget(fileNoticeLabel_);
    fileColumn->addWidget(fileView_, 1);
    // Takes the room only while the text is hidden (its stretch is none).
    fileColumn->addStretch(0);
    progressPage_ = new QWidget(bodyHost);
    progressPage_->setObjectName("loadingPage");
    auto* progressColumn = new QVBoxLayout(progressPage_);
    auto* busy = new QProgressBar(progressPage_);
    busy->setRange(0, 0);  // no end known: it moves for as long as the load takes
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    busy->setAccessibleName(tr("Loading…"));
    auto* busyText = new QLabel(tr("Loading…"), progressPage_);
    setTextColor(busyText, foreground(Foreground::Secondary, palette()));
    progressColumn->addStretch(1);
    progressColumn->addWidget(busyText, 0, Qt::AlignHCenter);
    progressColumn->addWidget(busy, 0, Qt::AlignHCenter);
    progressColumn->addStretch(1);
    body_->addWidget(diffView_);
    body_->addWidget(filePage_);
    body_->addWidget(progressPage_);
    column->addWidget(bodyHost, 1);

    progressDelay_ = new QTimer(this);
    progressDelay_->setSingleShot(true);
    progressDelay_->setInterval(kProgressDelayMs);
    connect(progressDelay_, &QTimer::timeout, this, [this] {
        if (!loaded_) body_->setCurrentWidget(progressPage_);
    });
    changeDelay_ = new QTimer(this);
    changeDelay_->setSingleShot(true);
    changeDelay_->setInterval(kChangeSettleMs);
    connect(changeDelay_, &QTimer::timeout, this, &FileViewerView::fileMayHaveChanged);

    connect(picker_, &SegmentedPicker::currentIndexChanged, this,
            [this](int index) { setSelectedTab(allViewerTabs()[static_cast<std::size_t>(index)]); });

    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &FileViewerView::startFind);
    // Esc closes the find bar when it is open, the window otherwise.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (findBar_->isVisible()) {
            findBar_->hide();
            if (QPlainTextEdit* shown = shownText()) shown->setFocus();
        } else {
            window()->close();
        }
    });
}

// The name and the path have the width of the window but for the buttons; the picker and
// the rule's badge stand on a row of their own, so that neither has to give way to a long
// name.
QWidget* FileViewerView::makeHeader() {
    using namespace ui;
    auto* header = new QWidget(this);
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(kStandardPadding, kStandardPadding, kStandardPadding, kStandardPadding);
    rows->setSpacing(0);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(kStandardSpacing);
    auto* fileName = new ElidedLabel(visibleText(lastPathComponent(path_)), header, Qt::ElideRight);
    fileName->setObjectName("fileName");
    fileName->setFont(textFont(TextStyle::Headline));
    // The name gives way to the buttons only down to its first few letters.
    fileName->setMinimumWidth(fileName->fontMetrics().averageCharWidth() * 10);
    nameRow->addWidget(fileName, 1);
    pathLabel_ = new PathLabel(visibleText(path_), header);
    pathLabel_->setObjectName("path");
    pathLabel_->setFont(textFont(TextStyle::Caption));
    setTextColor(pathLabel_, foreground(Foreground::Secondary, palette()));

    QStringList labels;
    // The settings keep the raw names; the reader sees them in the interface's language.
    for (ViewerTab tab : allViewerTabs()) labels << (tab == ViewerTab::diff ? tr("Diff") : tr("File"));
    picker_ = new SegmentedPicker(labels, header);
    picker_->setObjectName("tabPicker");
    picker_->setAccessibleName(tr("Show"));
    picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* badge = ruleBadge(ruleName_, header);
    auto* controlRow = new QHBoxLayout();
    controlRow->setSpacing(kStandardSpacing);
    controlRow->addWidget(picker_);
    controlRow->addStretch(1);
    controlRow->addWidget(badge);

    rows->addLayout(nameRow);
    rows->addSpacing(2);
    rows->addWidget(pathLabel_);
    rows->addSpacing(kStandardSpacing);
    rows->addLayout(controlRow);

    auto* open = plainIconButton("arrow.up.right.square", tr("Open in default editor"), header);
    open->setObjectName("openButton");
    // As text, in the user's text editor: handed to the handler of its own type, a desktop
    // entry or a script would run.
    connect(open, &QToolButton::clicked, this, [this] {
        QString error = tr("This file's name could not be shown exactly; it is not opened.");
        const bool opened = !pathIsInexact(path_) && openInTextEditor(path_, &error);
        actionProblem_->setText(error);
        actionProblem_->setVisible(!opened);
    });
    auto* reveal = plainIconButton("folder", tr("Show in Folder"), header);
    reveal->setObjectName("showInFolderButton");
    reveal->setEnabled(!pathIsInexact(path_));
    connect(reveal, &QToolButton::clicked, this, [this, reveal] { ui::showInFolder(path_, reveal); });
    auto* copy = plainIconButton("doc.on.doc", tr("Copy Path"), header);
    copy->setObjectName("copyPathButton");
    connect(copy, &QToolButton::clicked, this, [this, copy] { ui::copyPath(path_, copy); });
    nameRow->addWidget(open);
    nameRow->addWidget(reveal);
    nameRow->addWidget(copy);
    return header;
}

void FileViewerView::setSelectedTab(ViewerTab tab) {
    selectedTab_ = tab;
    if (tab == ViewerTab::file && fileViewStale_) {
        // Laying out a large file takes a moment: only when its tab is first shown.
        fileView_->setText(content_);
        fileViewStale_ = false;
    }
    picker_->setCurrentIndex(tab == ViewerTab::diff ? 0 : 1);
    if (loaded_)
        body_->setCurrentWidget(tab == ViewerTab::diff ? static_cast<QWidget*>(diffView_) : filePage_);
}

void FileViewerView::setWatchedFolders(const QStringList& folders) {
    watchedFolders_ = folders;
    keepRepositoryInView();
}

void FileViewerView::keepRepositoryInView() {
    pathLabel_->setKeptFolder(repositoryComponent(path_, repository_, watchedFolders_));
}

bool FileViewerView::isShowingProgress() const {
    return body_->currentWidget() == progressPage_;
}

QPlainTextEdit* FileViewerView::shownText() const {
    if (!loaded_) return nullptr;
    return selectedTab_ == ViewerTab::diff ? diffView_->text() : fileView_;
}

void FileViewerView::startFind() {
    findBar_->show();
    findField_->setFocus(Qt::ShortcutFocusReason);
    findField_->selectAll();
}

bool FileViewerView::findNext(bool backwards) {
    QPlainTextEdit* text = shownText();
    const QString wanted = findField_->text();
    if (!text || wanted.isEmpty()) return false;
    const QTextDocument::FindFlags flags =
        backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool found = text->find(wanted, flags);
    if (!found) {
        // Round the end (or the start) and on from the other side.
        QTextCursor cursor = text->textCursor();
        cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        text->setTextCursor(cursor);
        found = text->find(wanted, flags);
    }
    findStatus_->setText(found ? QString() : tr("Not found"));
    return found;
}

void FileViewerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!watcher_ && !pathIsInexact(path_)) {
        // The folder too: an editor that saves by renaming a copy over the file replaces
        // the file the watch was on.
        watcher_ = new QFileSystemWatcher(this);
        watcher_->addPath(QFileInfo(path_).absolutePath());
        if (QFileInfo::exists(path_)) watcher_->addPath(path_);
        connect(watcher_, &QFileSystemWatcher::fileChanged, changeDelay_, qOverload<>(&QTimer::start));
        connect(watcher_, &QFileSystemWatcher::directoryChanged, changeDelay_, qOverload<>(&QTimer::start));
    }
    if (!loadStarted_) startLoad();
}

void FileViewerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimised is still open; closed or hidden, the text (which may be hundreds of
    // megabytes for a large file) is let go and loaded again when shown.
    if (event->spontaneous()) return;
    delete watcher_;
    watcher_ = nullptr;
    changeDelay_->stop();
    release();
}

void FileViewerView::release() {
    ++generation_;
    progressDelay_->stop();
    loadStarted_ = false;
    loaded_ = false;
    content_ = QString();
    diff_ = QString();
    fileViewStale_ = false;
    diffView_->setDiff(QString());
    fileView_->setText(QString());
    stamp_.clear();
#ifdef __GLIBC__
    // The text was many small blocks: hand the freed pages back to the system now rather
    // than keep them for the next large file.
    malloc_trim(0);
#endif
}

void FileViewerView::fileMayHaveChanged() {
    if (!isVisible() || !loaded_) return;
    if (watcher_ && !watcher_->files().contains(path_) && QFileInfo::exists(path_)) watcher_->addPath(path_);
    if (fileStamp(path_) == stamp_) return;  // another file of the folder
    startLoad();
}

void FileViewerView::startLoad() {
    loadStarted_ = true;
    const quint64 generation = ++generation_;
    if (pathIsInexact(path_)) {
        // Another file may have the name this one shows as: nothing is read under it.
        const QString notice =
            tr("This file's name held bytes that are not text, so it could not be shown exactly; "
               "the file is not opened.");
        applyLoad(LoadedFile{QString(), notice, false}, LoadedDiff{QString(), notice, false});
        return;
    }
    // A reload keeps what is shown until the new text is there; a first load says it is
    // busy once it takes long enough to be noticed.
    if (!loaded_) progressDelay_->start();
    // Reading the file and asking git can take a while: both happen on a worker, and the
    // results come back to the UI thread together.
    QPointer<FileViewerView> self(this);
    const QString path = path_;
    const QString probe = probe_;
    QThreadPool::globalInstance()->start([self, path, probe, generation] {
        const QString repository = corvane::repositoryFolder(path);
        const auto post = [&](const QString& stamp, const LoadedFile& file, const LoadedDiff& diff) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, stamp, file, diff, repository] {
                    if (!self || self->generation_ != generation) return;
                    self->stamp_ = stamp;
                    self->repository_ = repository;
                    self->keepRepositoryInView();
                    self->applyLoad(file, diff);
                },
                Qt::QueuedConnection);
        };
        const QString stamp = fileStamp(path);
        const LoadedDiff diff = loadDiff(path, probe);
        // Decoding tens of megabytes takes a while: the start of a large file is shown
        // first, then the whole of it.
        if (QFileInfo(path).size() > kFirstLookBytes) {
            LoadedFile start = loadFileStart(path, kFirstLookBytes);
            if (!start.text.isEmpty()) {
                start.notice = tr("Loading the rest of this file…");
                post(stamp, start, diff);
            }
        }
        post(stamp, loadFile(path), diff);
    });
}

void FileViewerView::applyLoad(const LoadedFile& file, const LoadedDiff& diff) {
    progressDelay_->stop();
    content_ = file.text;
    fileNotice_ = file.notice;
    if (file.missing && diff.deleted) {
        // Gone from the disk, still in git: its last committed text is what can be shown.
        content_ = removedText(diff.text);
        fileNotice_ = diff.notice;
    }
    diff_ = diff.text;
    diffNotice_ = diff.notice;
    fileNoticeLabel_->setText(fileNotice_);
    fileNoticeLabel_->setVisible(!fileNotice_.isEmpty());
    // A file whose text is not shown (binary, unreadable) shows its notice alone, not an
    // empty page with a first line number under it.
    fileView_->setVisible(!content_.isEmpty() || fileNotice_.isEmpty());
    // A reload keeps the reader's place in the text.
    const int diffScroll = diffView_->text()->verticalScrollBar()->value();
    const int fileScroll = fileView_->verticalScrollBar()->value();
    diffView_->setDiff(diff_, diffNotice_);
    fileViewStale_ = true;
    const bool firstLoad = !everLoaded_;
    loaded_ = true;
    everLoaded_ = true;
    if (firstLoad && diff_.isEmpty()) selectedTab_ = ViewerTab::file;
    setSelectedTab(selectedTab_);
    if (!firstLoad) {
        diffView_->text()->verticalScrollBar()->setValue(diffScroll);
        if (!fileViewStale_) fileView_->verticalScrollBar()->setValue(fileScroll);
    }
    emit loaded();
}

}  // namespace corvane

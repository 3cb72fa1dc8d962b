#include "views/file_viewer_view.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QThreadPool>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_delegate.h"
#include "models/watch_event.h"
#include "platform/text_editor.h"
#include "views/diff_view.h"
#include "views/elided_label.h"
#include "views/file_content_view.h"
#include "views/toolkit.h"

namespace corvane {

FileViewerView::FileViewerView(QString path, QString ruleName, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), ruleName_(std::move(ruleName)) {
    using namespace ui;
    addWindowShortcuts(this, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kStandardPadding, kStandardPadding, kStandardPadding, kStandardPadding);
    row->setSpacing(kStandardSpacing);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    auto* fileName = new QLabel(visibleText(lastPathComponent(path_)), header);
    fileName->setObjectName("fileName");
    fileName->setTextFormat(Qt::PlainText);
    fileName->setFont(textFont(TextStyle::Headline));
    auto* fullPath = new ElidedLabel(visibleText(path_), header);
    fullPath->setObjectName("path");
    fullPath->setFont(textFont(TextStyle::Caption));
    setTextColor(fullPath, foreground(Foreground::Secondary, palette()));
    names->addWidget(fileName);
    names->addWidget(fullPath);
    row->addLayout(names, 1);

    QStringList labels;
    for (ViewerTab tab : allViewerTabs()) labels << rawValue(tab);
    picker_ = new SegmentedPicker(labels, header);
    picker_->setObjectName("tabPicker");
    picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addStretch(0);
    row->addWidget(picker_);
    row->addStretch(0);

    auto* badge = new QLabel(ruleName_, header);
    badge->setObjectName("ruleBadge");
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(textFont(TextStyle::Caption));
    const QColor fill = foreground(Foreground::Quaternary, palette());
    const QColor text = foreground(Foreground::Secondary, palette());
    badge->setStyleSheet(
        QString("QLabel { background: %1; color: %2; border-radius: 4px; padding: 4px 8px; }")
            .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb)));
    row->addWidget(badge);

    auto* open = plainIconButton("arrow.up.right.square", tr("Open in default editor"), header);
    open->setObjectName("openButton");
    // As text, in the user's text editor: handed to the handler of its own type, a desktop
    // entry or a script would run.
    connect(open, &QToolButton::clicked, this, [this] {
        QString error = tr("This file's name could not be shown exactly; it is not opened.");
        const bool opened = !pathIsInexact(path_) && openInTextEditor(path_, &error);
        openProblem_->setText(error);
        openProblem_->setVisible(!opened);
    });
    row->addWidget(open);
    column->addWidget(header);
    openProblem_ = new QLabel(this);
    openProblem_->setObjectName("openProblem");
    openProblem_->setTextFormat(Qt::PlainText);
    openProblem_->setContentsMargins(kStandardPadding, 0, kStandardPadding, 4);
    openProblem_->setFont(textFont(TextStyle::Caption));
    setTextColor(openProblem_, foreground(Foreground::Secondary, palette()));
    openProblem_->hide();
    column->addWidget(openProblem_);

    column->addWidget(ui::divider(this));

    auto* bodyHost = new QWidget(this);
    body_ = new QStackedLayout(bodyHost);
    diffView_ = new DiffView(bodyHost);
    fileView_ = new FileContentView(bodyHost);
    body_->addWidget(diffView_);
    body_->addWidget(fileView_);
    column->addWidget(bodyHost, 1);

    connect(picker_, &SegmentedPicker::currentIndexChanged, this,
            [this](int index) { setSelectedTab(allViewerTabs()[static_cast<std::size_t>(index)]); });
}

void FileViewerView::setSelectedTab(ViewerTab tab) {
    selectedTab_ = tab;
    if (tab == ViewerTab::file && fileViewStale_) {
        // Laying out a large file takes a moment: only when its tab is first shown.
        const QStringList lines = splitLines(content_);
        fileView_->setLines(lines, lineNumberWidth(lines.size()));
        fileViewStale_ = false;
    }
    picker_->setCurrentIndex(tab == ViewerTab::diff ? 0 : 1);
    body_->setCurrentIndex(tab == ViewerTab::diff ? 0 : 1);
}

void FileViewerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loadStarted_) startLoad();
}

void FileViewerView::startLoad() {
    loadStarted_ = true;
    // Reading the file and asking git can take a while: both happen on a worker, and the
    // results come back to the UI thread together.
    QPointer<FileViewerView> self(this);
    const QString path = path_;
    const QString probe = probe_;
    if (pathIsInexact(path)) {
        // Another file may have the name this one shows as: nothing is read under it.
        const QString notice =
            tr("This file's name held bytes that are not text, so it could not be shown exactly; "
               "the file is not opened.");
        applyLoad(notice, LoadedDiff{QString(), notice});
        return;
    }
    QThreadPool::globalInstance()->start([self, path, probe] {
        const QString content = loadFileText(path);
        const LoadedDiff diff = loadDiff(path, probe);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, content, diff] {
                if (self) self->applyLoad(content, diff);
            },
            Qt::QueuedConnection);
    });
}

void FileViewerView::applyLoad(const QString& content, const LoadedDiff& diff) {
    content_ = content;
    diff_ = diff.text;
    diffNotice_ = diff.notice;
    fileViewStale_ = true;
    diffView_->setDiff(diff_, diffNotice_);
    if (diff_.isEmpty() || selectedTab_ == ViewerTab::file) setSelectedTab(ViewerTab::file);
    loaded_ = true;
    emit loaded();
}

}  // namespace corvane

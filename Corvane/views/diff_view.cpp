#include "views/diff_view.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "views/file_content_view.h"
#include "views/toolkit.h"
#include "views/viewer_tab.h"

namespace corvane {

QString rawValue(ViewerTab tab) {
    return tab == ViewerTab::diff ? "Diff" : "File";
}

std::optional<ViewerTab> viewerTabFromRaw(const QString& raw) {
    if (raw == "Diff") return ViewerTab::diff;
    if (raw == "File") return ViewerTab::file;
    return std::nullopt;
}

DiffLineKind classifyDiffLine(const QString& line) {
    if (line.startsWith('+') && !line.startsWith("+++")) return DiffLineKind::added;
    if (line.startsWith('-') && !line.startsWith("---")) return DiffLineKind::removed;
    if (line.startsWith("@@")) return DiffLineKind::hunk;
    return DiffLineKind::other;
}

namespace {

// Colours each line by its kind as it is laid out: a large diff is set as plain text in
// one go instead of being built line by line.
class DiffHighlighter : public QSyntaxHighlighter {
  public:
    DiffHighlighter(QTextDocument* document, const DiffView& view)
        : QSyntaxHighlighter(document), view_(view) {}

  protected:
    void highlightBlock(const QString& text) override {
        setFormat(0, static_cast<int>(text.size()), view_.colorOf(classifyDiffLine(text)));
    }

  private:
    const DiffView& view_;
};

// A plain-text view whose text keeps a margin from its edges, as the file's text does.
class PaddedText : public QPlainTextEdit {
  public:
    explicit PaddedText(QWidget* parent) : QPlainTextEdit(parent) {
        setViewportMargins(ui::kStandardPadding, 8, ui::kStandardPadding, 8);
    }
};

}  // namespace

DiffView::DiffView(QWidget* parent) : QWidget(parent) {
    stack_ = new QStackedLayout(this);
    // A notice takes the whole width, as on the File tab: set aside at its own width, a
    // wrapped line would be a narrow column cut at its top and bottom.
    auto* empty = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    noChanges_ = ui::noticeLabel("noChanges", empty);
    noChanges_->setText(tr("No git changes detected"));
    noChanges_->show();
    emptyLayout->addWidget(noChanges_);
    emptyLayout->addStretch(1);
    stack_->addWidget(empty);

    auto* withDiff = new QWidget(this);
    auto* withDiffLayout = new QVBoxLayout(withDiff);
    withDiffLayout->setContentsMargins(0, 0, 0, 0);
    withDiffLayout->setSpacing(0);
    notice_ = ui::noticeLabel("diffNotice", withDiff);
    withDiffLayout->addWidget(notice_);

    text_ = new PaddedText(withDiff);
    fill_ = new PartedFill(text_);
    text_->setObjectName("diffText");
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(ui::monospacedFont());
    ui::setFlatBackground(text_);
    // 8 points above and below the lines, the standard padding at their sides (set by
    // the view itself), as on the File tab.
    new DiffHighlighter(text_->document(), *this);
    withDiffLayout->addWidget(text_, 1);
    stack_->addWidget(withDiff);
}

QColor DiffView::colorOf(DiffLineKind kind) const {
    switch (kind) {
        case DiffLineKind::added:
            return ui::namedColor(ui::NamedColor::Green, palette());
        case DiffLineKind::removed:
            return ui::namedColor(ui::NamedColor::Red, palette());
        case DiffLineKind::hunk:
            return ui::namedColor(ui::NamedColor::Blue, palette());
        case DiffLineKind::other:
            break;
    }
    return palette().color(QPalette::Text);
}

void DiffView::setDiff(const QString& diff, const QString& notice) {
    notice_->setText(notice);
    notice_->setVisible(!notice.isEmpty());
    if (diff.isEmpty()) {
        noChanges_->setText(notice.isEmpty() ? tr("No git changes detected") : notice);
        fill_->setText(QString());
        stack_->setCurrentIndex(0);
        return;
    }
    // An empty line keeps the height of one line of text in a plain-text view by itself.
    fill_->setText(diff);
    text_->moveCursor(QTextCursor::Start);
    stack_->setCurrentIndex(1);
}

}  // namespace corvane

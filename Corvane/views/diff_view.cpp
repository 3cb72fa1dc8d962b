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
    auto* empty = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(ui::kStandardPadding, ui::kStandardPadding, ui::kStandardPadding,
                                    ui::kStandardPadding);
    noChanges_ = new QLabel(tr("No git changes detected"), empty);
    noChanges_->setObjectName("noChanges");
    noChanges_->setTextFormat(Qt::PlainText);
    noChanges_->setWordWrap(true);
    ui::setTextColor(noChanges_, ui::foreground(ui::Foreground::Secondary, palette()));
    emptyLayout->addWidget(noChanges_, 0, Qt::AlignLeft | Qt::AlignTop);
    emptyLayout->addStretch(1);
    stack_->addWidget(empty);

    auto* withDiff = new QWidget(this);
    auto* withDiffLayout = new QVBoxLayout(withDiff);
    withDiffLayout->setContentsMargins(0, 0, 0, 0);
    withDiffLayout->setSpacing(0);
    notice_ = new QLabel(withDiff);
    notice_->setObjectName("diffNotice");
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setContentsMargins(ui::kStandardPadding, ui::kStandardPadding, ui::kStandardPadding, 0);
    ui::setTextColor(notice_, ui::foreground(ui::Foreground::Secondary, palette()));
    notice_->hide();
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

#include "views/diff_view.h"

#include <QLabel>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

#include "views/toolkit.h"
#include "views/viewer_tab.h"

namespace corvane {

QString rawValue(ViewerTab tab) { return tab == ViewerTab::diff ? "Diff" : "File"; }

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

DiffView::DiffView(QWidget* parent) : QWidget(parent) {
    stack_ = new QStackedLayout(this);
    auto* empty = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(ui::kStandardPadding, ui::kStandardPadding, ui::kStandardPadding,
                                    ui::kStandardPadding);
    noChanges_ = new QLabel(tr("No git changes detected"), empty);
    noChanges_->setObjectName("noChanges");
    ui::setTextColor(noChanges_, ui::foreground(ui::Foreground::Secondary, palette()));
    emptyLayout->addWidget(noChanges_, 0, Qt::AlignLeft | Qt::AlignTop);
    emptyLayout->addStretch(1);
    stack_->addWidget(empty);

    text_ = new QTextEdit(this);
    text_->setObjectName("diffText");
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QTextEdit::WidgetWidth);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(ui::monospacedFont());
    QPalette flat = text_->palette();
    flat.setColor(QPalette::Base, flat.color(QPalette::Window));
    text_->setPalette(flat);
    stack_->addWidget(text_);
}

QColor DiffView::colorOf(DiffLineKind kind) const {
    switch (kind) {
        case DiffLineKind::added: return ui::namedColor(ui::NamedColor::Green, palette());
        case DiffLineKind::removed: return ui::namedColor(ui::NamedColor::Red, palette());
        case DiffLineKind::hunk: return ui::namedColor(ui::NamedColor::Blue, palette());
        case DiffLineKind::other: break;
    }
    return palette().color(QPalette::Text);
}

void DiffView::setDiff(const QString& diff) {
    text_->clear();
    // 8 points above and below the lines, the standard padding at their sides.
    QTextFrameFormat margins = text_->document()->rootFrame()->frameFormat();
    margins.setTopMargin(8);
    margins.setBottomMargin(8);
    margins.setLeftMargin(ui::kStandardPadding);
    margins.setRightMargin(ui::kStandardPadding);
    text_->document()->rootFrame()->setFrameFormat(margins);
    if (diff.isEmpty()) {
        stack_->setCurrentIndex(0);
        return;
    }
    QTextCursor cursor(text_->document());
    const QStringList lines = diff.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) cursor.insertBlock();
        QTextCharFormat format;
        format.setForeground(colorOf(classifyDiffLine(lines[i])));
        // An empty line still takes the height of one line of text.
        cursor.insertText(lines[i].isEmpty() ? QStringLiteral(" ") : lines[i], format);
    }
    text_->moveCursor(QTextCursor::Start);
    stack_->setCurrentIndex(1);
}

}  // namespace corvane

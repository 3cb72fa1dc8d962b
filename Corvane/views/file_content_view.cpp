/*
 * Shows a text read-only with line numbers beside it, and puts a long text into the document in
 * parts. Setting a text takes the number width from the whole text, hands the text to the filler,
 * which inserts the first part at once, and then sets the margins. Each later part is appended
 * from a queued call that queues the next one. The gutter widget hands its paint events back to
 * the view, which knows where the blocks lie.
 */
#include "views/file_content_view.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include "views/toolkit.h"

namespace corvane {

int lineNumberWidth(qsizetype lineCount) {
    return static_cast<int>(QString::number(std::max<qsizetype>(1, lineCount)).size());
}

QString lineNumberText(qsizetype index, int width) {
    return QString::asprintf("%*lld", width, static_cast<long long>(index + 1));
}

QStringList splitLines(const QString& content) {
    return content.split('\n');
}

class LineNumberGutter : public QWidget {
  public:
    explicit LineNumberGutter(FileContentView* view) : QWidget(view), view_(view) {}
    QSize sizeHint() const override { return {view_->gutterWidth(), 0}; }

  protected:
    void paintEvent(QPaintEvent* event) override { view_->paintGutter(event); }

  private:
    FileContentView* view_;
};

FileContentView::FileContentView(QWidget* parent)
    : QPlainTextEdit(parent), gutter_(new LineNumberGutter(this)), fill_(new PartedFill(this)) {
    setObjectName("fileText");
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFont(ui::monospacedFont());
    ui::setFlatBackground(this);
    // A non-zero dy means the view scrolled: the gutter's pixels are shifted with it, so only the
    // uncovered strip needs new numbers.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy) {
            gutter_->scroll(0, dy);
        } else {
            gutter_->update(0, rect.y(), gutter_->width(), rect.height());
        }
    });
    setText(QString());
}

int FileContentView::gutterWidth() const {
    const int numbers = fontMetrics().horizontalAdvance(QString(numberWidth_, '9'));
    return ui::kStandardPadding + std::max(40, numbers) + 16;
}

void FileContentView::setText(const QString& text) {
    // Counted over the full text, not the part inserted so far, so the gutter keeps its width
    // while later parts arrive.
    numberWidth_ = lineNumberWidth(text.count(u'\n') + 1);
    fill_->setText(text);
    // Padding at the top and bottom, the gutter at the left, standard padding at the right.
    setViewportMargins(gutterWidth(), 8, ui::kStandardPadding, 8);
    gutter_->update();
}

namespace {
// Many screens' worth, and quick to lay out: a few thousand lines.
constexpr qsizetype kPartChars = 256 * 1024;
}  // namespace

PartedFill::PartedFill(QPlainTextEdit* view) : QObject(view), view_(view) {
    view_->document()->setUndoRedoEnabled(false);  // appended parts would be kept twice
}

// The line break found stays out of this part and opens the next one. With a break at 262,150, the
// first part is characters 0 to 262,149.
qsizetype PartedFill::partEnd(qsizetype from) const {
    if (pending_.size() - from <= kPartChars) return pending_.size();
    // Parts end at a line break, so that each append adds whole lines.
    const qsizetype brk = pending_.indexOf(u'\n', from + kPartChars);
    return brk < 0 ? pending_.size() : brk;
}

void PartedFill::scheduleNextPart() {
    QMetaObject::invokeMethod(
        this,
        [this, fill = fill_] {
            // A call queued for an earlier text finds a newer fill number and does nothing.
            if (fill == fill_) appendNextPart();
        },
        Qt::QueuedConnection);
}

void PartedFill::appendNextPart() {
    if (pending_.isNull()) return;
    const qsizetype end = partEnd(pendingAt_);
    QTextCursor cursor(view_->document());
    // A cursor of its own has no selection, so inserting cannot replace what the reader has
    // selected.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(pending_.mid(pendingAt_, end - pendingAt_));
    pendingAt_ = end;
    if (pendingAt_ >= pending_.size()) {
        // A null string, not merely an empty one, is what isFilling() takes as finished.
        pending_ = QString();
        return;
    }
    scheduleNextPart();
}

void PartedFill::setText(const QString& text) {
    ++fill_;
    pending_ = QString();
    if (text.size() <= kPartChars) {
        view_->setPlainText(text);
        return;
    }
    pending_ = text;
    // Without a line break past the limit this is already the whole text; the queued call then
    // inserts nothing and only clears the pending text.
    pendingAt_ = partEnd(0);
    view_->setPlainText(text.left(pendingAt_));
    scheduleNextPart();
}

void FileContentView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    // The 8 and 16 match the viewport's top and bottom margins, so a block's y in the viewport is
    // also its y in the gutter.
    gutter_->setGeometry(area.left(), area.top() + 8, gutterWidth(), area.height() - 16);
}

void FileContentView::paintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.setFont(font());
    painter.setPen(ui::foreground(ui::Foreground::Tertiary, palette()));
    const int numberRight = gutterWidth() - 16;
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(contentOffset());
        // Blocks run downwards, so the first one below the area to repaint ends the walk.
        if (box.top() > event->rect().bottom()) break;
        if (!block.isVisible() || box.bottom() < event->rect().top()) continue;
        // The number sits on the row's first visual line, even when the line wraps.
        const QRect first(0, static_cast<int>(box.top()), numberRight, fontMetrics().height());
        painter.drawText(first, Qt::AlignRight | Qt::AlignTop,
                         lineNumberText(block.blockNumber(), numberWidth_));
    }
}

}  // namespace corvane

#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace corvane {

/// The number of decimal digits in the count of `lines` (at least 1).
int lineNumberWidth(qsizetype lineCount);

/// The gutter text of the line at `index` (from 0): index + 1 right-aligned to `width`
/// characters, as "%<width>d" prints it.
QString lineNumberText(qsizetype index, int width);

/// `content` split at every line feed, empty pieces kept ("" is one empty line).
QStringList splitLines(const QString& content);

/// Puts a long text into a plain-text view a part at a time: the first screen at once, the
/// rest appended on later turns of the event loop, so that a million lines show without a
/// wait and the window keeps answering while the rest comes in. Main thread only.
class PartedFill : public QObject {
    Q_OBJECT
  public:
    explicit PartedFill(QPlainTextEdit* view);
    /// Replaces the view's text with `text`; an older text still being appended stops.
    void setText(const QString& text);
    /// Whether part of the last text is still to be appended.
    bool isFilling() const { return !pending_.isNull(); }

  private:
    void appendNextPart();
    void scheduleNextPart();
    qsizetype partEnd(qsizetype from) const;

    QPlainTextEdit* view_;
    QString pending_;          // the text being appended (shared with the caller's copy)
    qsizetype pendingAt_ = 0;  // where the next part starts
    quint64 fill_ = 0;
};

/// A file's text with a line-number gutter, read-only and selectable. Lines are laid out
/// only as they come into view, so a file of 100,000 lines opens at once; long lines wrap
/// and their number stays at the top of the row.
class FileContentView : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit FileContentView(QWidget* parent = nullptr);

    /// Shows `text`, numbered as `splitLines` would split it. A long text is shown a part
    /// at a time: the first screen at once, the rest appended on later turns of the event
    /// loop, so that a file of a million lines shows without a wait.
    void setText(const QString& text);
    /// Whether part of the last text given is still to be appended.
    bool isFilling() const { return fill_->isFilling(); }
    int numberWidth() const { return numberWidth_; }
    /// The gutter's width in pixels: at least 40, plus 16 after the numbers.
    int gutterWidth() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class LineNumberGutter;
    void paintGutter(QPaintEvent* event);

    QWidget* gutter_;
    int numberWidth_ = 1;
    PartedFill* fill_;
};

}  // namespace corvane

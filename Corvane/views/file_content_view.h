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

/// A file's text with a line-number gutter, read-only and selectable. Lines are laid out
/// only as they come into view, so a file of 100,000 lines opens at once; long lines wrap
/// and their number stays at the top of the row.
class FileContentView : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit FileContentView(QWidget* parent = nullptr);

    void setLines(const QStringList& lines, int numberWidth);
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
};

}  // namespace corvane

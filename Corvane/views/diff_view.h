#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace corvane {

class PartedFill;

/// What a line of a unified diff is.
enum class DiffLineKind { added, removed, hunk, other };

/// Classifies one line: "+" but not "+++" is added, "-" but not "---" removed, "@@" a hunk
/// header, anything else other.
DiffLineKind classifyDiffLine(const QString& line);

/// git's diff of one file, one line per row coloured by kind (green, red, blue, primary),
/// monospaced, selectable, long lines wrapping; "No git changes detected" when empty. A
/// notice (untracked, binary, why git could not be asked) stands above the diff, or in
/// place of the no-changes text when there is no diff.
class DiffView : public QWidget {
    Q_OBJECT
  public:
    explicit DiffView(QWidget* parent = nullptr);
    void setDiff(const QString& diff, const QString& notice = {});

    /// The colour a line of `kind` is drawn in.
    QColor colorOf(DiffLineKind kind) const;

    QPlainTextEdit* text() const { return text_; }
    QLabel* noChanges() const { return noChanges_; }
    QLabel* notice() const { return notice_; }

  private:
    QStackedLayout* stack_;
    QLabel* noChanges_;
    QLabel* notice_;
    QPlainTextEdit* text_;
    PartedFill* fill_;
};

}  // namespace corvane

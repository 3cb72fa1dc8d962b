#pragma once

#include <QLabel>

class QFontMetrics;

namespace corvane::ui {

/// A one-line label that elides its text when it does not fit (in the middle by default,
/// so that the start of a path and its file name both stay visible). `text()` is the full
/// text: it is the tooltip (and accessible description) while the label shows less, and its
/// context menu copies it. Text and tooltip are plain text, never markup.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideMiddle);
    /// The text as drawn at the current width.
    QString shownText() const;
    /// Whether the label shows less than its text.
    bool isElided() const { return shownText() != text(); }

  protected:
    /// The text as drawn in `width` pixels.
    virtual QString elided(int width) const;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    QSize minimumSizeHint() const override;

  private:
    Qt::TextElideMode mode_;
};

/// `path` as shown in `width` pixels of `metrics`: whole when it fits; otherwise with
/// folders between its `keptFolder`-th component (counted as `path.split('/')` counts them,
/// the repository's folder) and its file name replaced by "…", starting with the ones next
/// to the kept folder, and then the folders before the kept one too ("…/repo/…/name"), so
/// that the repository and the file name stay in view. A `keptFolder` of 0 or less (none
/// known) keeps only the file name and the folders just above it. A path that cannot be
/// shown so is elided in its middle.
QString elidedPath(const QString& path, int keptFolder, const QFontMetrics& metrics, int width);

/// An `ElidedLabel` for a path: elides by `elidedPath`, keeping the file name and the
/// folder set as the kept one in view.
class PathLabel : public ElidedLabel {
    Q_OBJECT
  public:
    explicit PathLabel(const QString& path, QWidget* parent = nullptr);
    /// Keeps the `component`-th component of the path in view (see `elidedPath`).
    void setKeptFolder(int component);
    int keptFolder() const { return keptFolder_; }

  protected:
    QString elided(int width) const override;

  private:
    int keptFolder_ = -1;
};

}  // namespace corvane::ui

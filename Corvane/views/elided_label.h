#pragma once

#include <QLabel>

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
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    QSize minimumSizeHint() const override;

  private:
    Qt::TextElideMode mode_;
};

}  // namespace corvane::ui

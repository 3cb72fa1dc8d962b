#pragma once

#include <QLabel>

namespace corvane::ui {

/// A one-line label that elides its text in the middle when it does not fit, so that the
/// start of a path and its file name both stay visible. `text()` is the full text.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    /// The text as drawn at the current width.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    QSize minimumSizeHint() const override;
};

}  // namespace corvane::ui

/*
 * Shows one finding as a two-line widget that opens it on a left click or on Return, Enter or
 * Space. The constructor builds the labels once from the finding; afterwards the time text changes
 * when refreshRelativeTime is called. The severity mark uses a label that paints a cached picture
 * in place of laying out its text, and both its size and its painting come from that picture.
 */
#include "views/finding_row.h"

#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QImage>
#include <QVBoxLayout>

#include "app/app_delegate.h"
#include "platform/relative_time.h"
#include "views/elided_label.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

// The severity mark is mostly colour emoji, whose text layout costs about a millisecond
// per label; a burst of findings would pay it for every new row. The label keeps its text
// (for accessibility and for whoever reads it) but draws a picture of it, made once per
// text, font, colour and pixel ratio.
class CachedTextLabel : public QLabel {
public:
    CachedTextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

    // Measured from the picture and not by QLabel's own text layout, which is the cost being
    // avoided. The minimum is the same size, so a layout does not squeeze the mark.
    QSize sizeHint() const override {
        const QImage& picture = cachedPicture();
        return picture.deviceIndependentSize().toSize().grownBy(contentsMargins());
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const QImage& picture = cachedPicture();
        const QRect area = contentsRect();
        const QSize size = picture.deviceIndependentSize().toSize();
        QPainter painter(this);
        painter.drawImage(QPoint(area.left(), area.top() + (area.height() - size.height()) / 2), picture);
    }

private:
    // Images rather than pixmaps: the cache outlives the application object at exit.
    const QImage& cachedPicture() const {
        static QHash<QString, QImage> pictures;
        const QColor color = palette().color(QPalette::WindowText);
        const qreal ratio = devicePixelRatioF();
        // The zero characters keep the fields apart, so that the end of one cannot run into the
        // start of the next. Entries are not evicted: the cache grows with each new combination.
        const QString key = text() + QChar(0) + font().key() + QChar(0) + QString::number(color.rgba()) + QChar(0) +
                            QString::number(ratio);
        auto it = pictures.find(key);
        if (it == pictures.end()) {
            const QFontMetrics metrics(font());
            const QSize size(metrics.horizontalAdvance(text()), metrics.height());
            // The image holds device pixels while the painter works in logical ones: a text of 20
            // by 16 at ratio 2 gets 40 by 32 pixels, and setting the ratio before painting lets
            // the drawing use 20 by 16 again.
            QImage picture(size * ratio, QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            painter.setFont(font());
            painter.setPen(color);
            painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, text());
            painter.end();
            it = pictures.insert(key, picture);
        }
        // Refers into the hash, where a later insert may move entries, so callers use it at once
        // and do not keep it.
        return *it;
    }
};

}  // namespace

QString severityMark(const QString& severity) {
    if (severity == "critical") return FindingRow::tr("\u26D4CRITICAL:");
    if (severity == "high") return FindingRow::tr("\u2757");
    return FindingRow::tr("\u26A0\uFE0F");
}

// The finding must not be null, as it is read here without a test. The body uses finding_ because
// the parameter has already been moved from.
FindingRow::FindingRow(FindingRef finding, QWidget* parent) : QWidget(parent), finding_(std::move(finding)) {
    using namespace ui;
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);

    auto* first = new QHBoxLayout();
    first->setSpacing(kStandardSpacing);
    auto* mark = new CachedTextLabel(severityMark(finding_->severity()), this);
    mark->setObjectName("severityMark");
    auto* rule = new QLabel(finding_->ruleName(), this);
    rule->setObjectName("ruleName");
    // Keeps a rule name that looks like markup from being rendered as rich text, which QLabel
    // would otherwise detect by itself.
    rule->setTextFormat(Qt::PlainText);
    rule->setFont(textFont(TextStyle::Subheadline, Weight::Medium));
    time_ = new QLabel(this);
    time_->setObjectName("relativeTime");
    time_->setFont(textFont(TextStyle::Caption2));
    setTextColor(time_, foreground(Foreground::Secondary, palette()));
    refreshRelativeTime();
    first->addWidget(mark);
    first->addWidget(rule);
    first->addStretch(1);
    first->addWidget(time_);
    column->addLayout(first);

    auto* path = new ElidedLabel(finding_->path(), this);
    path->setObjectName("path");
    path->setFont(textFont(TextStyle::Caption));
    setTextColor(path, foreground(Foreground::Secondary, palette()));
    column->addWidget(path);
}

void FindingRow::refreshRelativeTime() {
    time_->setText(relativeTimeString(finding_->timestamp(), QDateTime::currentDateTimeUtc()));
}

// Does nothing while there is no shared delegate.
void FindingRow::open() {
    if (AppDelegate* delegate = AppDelegate::shared()) delegate->openFileViewer(finding_);
}

// Accepting the press keeps it from passing on to the parent widget, as the base handler would let
// it.
void FindingRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Acting on the release and testing its position lets the user cancel by dragging off the row
// before letting go.
void FindingRow::mouseReleaseEvent(QMouseEvent* event) {
    // The whole rectangle is the button, blank space between the texts included.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
}

void FindingRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace corvane

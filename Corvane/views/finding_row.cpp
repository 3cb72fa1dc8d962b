#include "views/finding_row.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/app_delegate.h"
#include "platform/relative_time.h"
#include "views/elided_label.h"
#include "views/toolkit.h"

namespace corvane {

QString severityMark(const QString& severity) {
    if (severity == "critical") return FindingRow::tr("\u26D4CRITICAL:");
    if (severity == "high") return FindingRow::tr("\u2757");
    return FindingRow::tr("\u26A0\uFE0F");
}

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
    auto* mark = new QLabel(severityMark(finding_->severity()), this);
    mark->setObjectName("severityMark");
    auto* rule = new QLabel(finding_->ruleName(), this);
    rule->setObjectName("ruleName");
    rule->setTextFormat(Qt::PlainText);
    rule->setFont(textFont(TextStyle::Subheadline, Weight::Medium));
    auto* time = new QLabel(relativeTimeString(finding_->timestamp(), QDateTime::currentDateTimeUtc()), this);
    time->setObjectName("relativeTime");
    time->setFont(textFont(TextStyle::Caption2));
    setTextColor(time, foreground(Foreground::Secondary, palette()));
    first->addWidget(mark);
    first->addWidget(rule);
    first->addStretch(1);
    first->addWidget(time);
    column->addLayout(first);

    auto* path = new ElidedLabel(finding_->path(), this);
    path->setObjectName("path");
    path->setFont(textFont(TextStyle::Caption));
    setTextColor(path, foreground(Foreground::Secondary, palette()));
    column->addWidget(path);
}

void FindingRow::open() {
    if (AppDelegate* delegate = AppDelegate::shared()) delegate->openFileViewer(finding_);
}

void FindingRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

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

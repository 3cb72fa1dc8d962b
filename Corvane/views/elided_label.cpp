#include "views/elided_label.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>

#include "views/toolkit.h"

namespace corvane::ui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Plain before the text comes: given first, a name that looks like markup would be
    // read as it.
    setTextFormat(Qt::PlainText);
    setText(text);
}

QString ElidedLabel::shownText() const {
    return elided(contentsRect().width());
}

QString ElidedLabel::elided(int width) const {
    return fontMetrics().elidedText(text(), mode_, width);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The full text is a hover away whenever some of it is hidden, shown as it is.
    ui::setPlainToolTip(this, isElided() ? text() : QString());
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) ui::setPlainToolTip(this, isElided() ? text() : QString());
    return QLabel::event(event);
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, [this] { QGuiApplication::clipboard()->setText(text()); });
    menu.exec(event->globalPos());
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

namespace {

// The ways to shorten a path, from the one that hides least: the folders after the kept
// one dropped from the nearest on, first with the whole start, then with its start hidden.
QStringList shortenings(const QStringList& parts, int kept) {
    const QString ellipsis(QChar(0x2026));
    const auto from = [&](qsizetype first) { return parts.mid(first).join(u'/'); };
    const qsizetype last = parts.size() - 1;
    QStringList ways;
    if (kept <= 0 || kept >= last) {
        for (qsizetype first = 1; first <= last; ++first) ways << ellipsis + u'/' + from(first);
        return ways;
    }
    QStringList heads{parts.mid(0, kept + 1).join(u'/')};
    if (kept > 1) heads << ellipsis + u'/' + parts[kept];
    for (const QString& head : heads) {
        ways << head + u'/' + from(kept + 1);
        for (qsizetype first = kept + 2; first <= last; ++first)
            ways << head + u'/' + ellipsis + u'/' + from(first);
    }
    return ways;
}

}  // namespace

QString elidedPath(const QString& path, int keptFolder, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) return path;
    const QStringList parts = path.split(u'/');
    if (parts.size() < 2) return metrics.elidedText(path, Qt::ElideMiddle, width);
    const QStringList ways = shortenings(parts, keptFolder);
    for (const QString& way : ways)
        if (metrics.horizontalAdvance(way) <= width) return way;
    return metrics.elidedText(ways.last(), Qt::ElideMiddle, width);
}

PathLabel::PathLabel(const QString& path, QWidget* parent) : ElidedLabel(path, parent) {}

void PathLabel::setKeptFolder(int component) {
    keptFolder_ = component;
    ui::setPlainToolTip(this, isElided() ? text() : QString());
    update();
}

QString PathLabel::elided(int width) const {
    return elidedPath(text(), keptFolder_, fontMetrics(), width);
}

}  // namespace corvane::ui

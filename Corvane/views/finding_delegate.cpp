#include "views/finding_delegate.h"

#include <QAbstractItemView>
#include <QHash>
#include <QHelpEvent>
#include <QImage>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "models/rule_names.h"
#include "models/watch_event.h"
#include "platform/relative_time.h"
#include "views/finding_list_model.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

// The row's layout: the padding around it, the gap between its two lines, the button.
constexpr int kSide = 8;
constexpr int kOuter = 4;  // above the first line and below the second
constexpr int kLineGap = 2;
constexpr int kButton = 16;

// The severity mark is mostly colour emoji, whose text layout costs about a millisecond
// each time; a row paints a picture of it made once per text, font, colour and pixel ratio.
// Images rather than pixmaps: the cache outlives the application object at exit.
const QImage& textPicture(const QString& text, const QFont& font, const QColor& color, qreal ratio) {
    static QHash<QString, QImage> pictures;
    const QString key = text + QChar(0) + font.key() + QChar(0) + QString::number(color.rgba()) + QChar(0) +
                        QString::number(ratio);
    auto it = pictures.find(key);
    if (it == pictures.end()) {
        const QFontMetrics metrics(font);
        const QSize size(std::max(1, metrics.horizontalAdvance(text)), metrics.height());
        QImage picture(size * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.end();
        it = pictures.insert(key, picture);
    }
    return *it;
}

struct Fonts {
    QFont mark;
    QFont rule = ui::textFont(ui::TextStyle::Subheadline, ui::Weight::Medium);
    QFont time = ui::textFont(ui::TextStyle::Caption2);
    QFont path = ui::textFont(ui::TextStyle::Caption);
    int firstLine = 0;
    int secondLine = 0;

    explicit Fonts(const QFont& base) : mark(base) {
        // The marks are emoji: the colour font first, or a text font's plain "⚠" would win
        // over the coloured one while "⛔" and "❗" come in colour. Letters fall through to
        // the text font.
        mark.setFamilies({QStringLiteral("Noto Color Emoji"), base.family()});
        firstLine =
            std::max({QFontMetrics(mark).height(), QFontMetrics(rule).height(), QFontMetrics(time).height()});
        secondLine = QFontMetrics(path).height();
    }
};

bool hovered(const QStyleOptionViewItem& option) {
    return option.state.testFlag(QStyle::State_MouseOver);
}

constexpr char kPressedRow[] = "corvanePressedRow";

// The row the mouse button went down on, while it is held; -1 otherwise.
int pressedRow(const QWidget* list) {
    const QVariant row = list ? list->property(kPressedRow) : QVariant();
    return row.isValid() ? row.toInt() : -1;
}

// Notes the row under a held mouse button on the list, for the delegate to draw pressed.
class PressTracker : public QObject {
  public:
    explicit PressTracker(QListView* list) : QObject(list), list_(list) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                const auto* press = static_cast<QMouseEvent*>(event);
                if (press->button() == Qt::LeftButton) set(list_->indexAt(press->position().toPoint()).row());
                break;
            }
            case QEvent::MouseButtonRelease:
            case QEvent::Leave:
                set(-1);
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void set(int row) {
        const int before = pressedRow(list_);
        if (row == before) return;
        list_->setProperty(kPressedRow, row);
        for (const int changed : {before, row}) {
            if (changed >= 0) list_->update(list_->model()->index(changed, 0));
        }
    }
    QListView* list_;
};

}  // namespace

QString severityMark(Severity severity) {
    if (severity == Severity::Critical) return FindingDelegate::tr("⛔CRITICAL:");
    if (severity == Severity::High) return FindingDelegate::tr("❗");
    return FindingDelegate::tr("⚠️");
}

FindingDelegate::FindingDelegate(QObject* parent, OpenOn openOn)
    : QStyledItemDelegate(parent), openOn_(openOn) {}

QSize FindingDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const Fonts fonts(option.font);
    return {option.rect.width(), kOuter + fonts.firstLine + kLineGap + fonts.secondLine + kOuter + 1};
}

QRect FindingDelegate::acknowledgeButtonRect(const QRect& rowRect) {
    const Fonts fonts(QFont{});
    const int top = rowRect.top() + kOuter + fonts.firstLine + kLineGap;
    return {rowRect.right() - kSide - kButton + 1, top + (fonts.secondLine - kButton) / 2, kButton, kButton};
}

void FindingDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const FindingRef finding = findingOf(index);
    if (!finding) return;
    const QPalette& palette = option.palette;
    const Fonts fonts(option.font);
    const QRect rect = option.rect;
    painter->save();
    // Under the pointer, the row shows it is a button (darker while pressed); the
    // keyboard's row is outlined.
    if (hovered(option)) {
        QColor hover = palette.color(QPalette::Highlight);
        hover.setAlpha(pressedRow(option.widget) == index.row() ? 48 : 18);
        painter->fillRect(rect.adjusted(0, 0, 0, -1), hover);
    }
    if (option.state.testFlag(QStyle::State_Selected) && option.state.testFlag(QStyle::State_HasFocus)) {
        QColor selected = palette.color(QPalette::Highlight);
        selected.setAlpha(40);
        painter->fillRect(rect.adjusted(0, 0, 0, -1), selected);
        painter->setPen(palette.color(QPalette::Highlight));
        painter->drawRect(rect.adjusted(0, 0, -1, -2));
    }
    const QColor secondary = ui::foreground(ui::Foreground::Secondary, palette);
    const int firstTop = rect.top() + kOuter;
    const int left = rect.left() + kSide;
    const int right = rect.right() - kSide + 1;

    if (finding->isNewAlert()) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ui::namedColor(ui::NamedColor::Blue, palette));
        painter->drawEllipse(QRectF(rect.left() + 1, firstTop + fonts.firstLine / 2.0 - 3, 6, 6));
    }

    // First line: mark, rule, then what happened and when at the right end.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QImage& mark =
        textPicture(severityMark(finding->level()), fonts.mark, palette.color(QPalette::WindowText), ratio);
    const QSize markSize = mark.deviceIndependentSize().toSize();
    painter->drawImage(QPoint(left, firstTop + (fonts.firstLine - markSize.height()) / 2), mark);

    const QString time = relativeTimeString(finding->timestamp(), QDateTime::currentDateTimeUtc());
    const QString word = eventWord(finding->eventTypes(), finding->replaced());
    const QFontMetrics timeMetrics(fonts.time);
    const int timeWidth = timeMetrics.horizontalAdvance(time);
    const int wordWidth = word.isEmpty() ? 0 : timeMetrics.horizontalAdvance(word) + ui::kStandardSpacing;
    const QRect firstLine(left, firstTop, right - left, fonts.firstLine);
    painter->setFont(fonts.time);
    painter->setPen(secondary);
    painter->drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter, time);
    if (!word.isEmpty()) {
        painter->drawText(firstLine.adjusted(0, 0, -(timeWidth + ui::kStandardSpacing), 0),
                          Qt::AlignRight | Qt::AlignVCenter, word);
    }
    const int ruleLeft = left + markSize.width() + ui::kStandardSpacing;
    const int ruleRight = right - timeWidth - wordWidth - ui::kStandardSpacing;
    painter->setFont(fonts.rule);
    painter->setPen(palette.color(QPalette::WindowText));
    painter->drawText(QRect(ruleLeft, firstTop, std::max(0, ruleRight - ruleLeft), fonts.firstLine),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(fonts.rule)
                          .elidedText(visibleText(ruleDisplayName(finding->ruleName())), Qt::ElideRight,
                                      ruleRight - ruleLeft));

    // Second line: the path, with room for the button while it shows.
    const bool button = finding->isNewAlert() && hovered(option);
    const int secondTop = firstTop + fonts.firstLine + kLineGap;
    const int pathRight = button ? right - kButton - 4 : right;
    painter->setFont(fonts.path);
    painter->setPen(secondary);
    painter->drawText(
        QRect(left, secondTop, pathRight - left, fonts.secondLine), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(fonts.path).elidedText(visibleText(finding->path()), Qt::ElideMiddle, pathRight - left));
    if (button) {
        const QRect where = acknowledgeButtonRect(rect);
        painter->drawPixmap(where, ui::symbol("checkmark", secondary, kButton).pixmap(kButton, kButton));
    }

    painter->setPen(ui::foreground(ui::Foreground::Quaternary, palette));
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter->restore();
}

bool FindingDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (!release && event->type() != QEvent::MouseButtonDblClick) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const FindingRef finding = findingOf(index);
    if (mouse->button() != Qt::LeftButton || !finding || !option.rect.contains(mouse->position().toPoint()))
        return false;
    const bool onButton =
        finding->isNewAlert() && acknowledgeButtonRect(option.rect).contains(mouse->position().toPoint());
    if (release && onButton) {
        emit acknowledgeRequested(finding);
        return true;
    }
    if (onButton) return true;  // a double click there is the button's, not the row's
    // The whole rectangle opens, blank space between the texts included; where a double
    // click opens, a click is left to the list, which selects the row.
    if (openOn_ != (release ? OpenOn::Click : OpenOn::DoubleClick)) return false;
    emit openRequested(finding);
    return true;
}

void setUpFindingList(QListView* list, QAbstractItemModel* model, FindingDelegate* delegate) {
    list->setModel(model);
    list->setItemDelegate(delegate);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    list->setMouseTracking(true);
    list->viewport()->setAttribute(Qt::WA_Hover);
    list->viewport()->installEventFilter(new PressTracker(list));
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    ui::setFlatBackground(list);
}

bool FindingDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    const FindingRef finding = findingOf(index);
    if (event->type() == QEvent::ToolTip && finding && finding->isNewAlert() &&
        acknowledgeButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), tr("Acknowledge"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace corvane

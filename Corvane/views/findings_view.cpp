#include "views/findings_view.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_delegate.h"
#include "app/watcher_status.h"
#include "views/finding_row.h"
#include "views/toolkit.h"

namespace corvane {

/// The 7 × 7 circle of the status indicator.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

FindingsView::FindingsView(ModelContainer& container, QWidget* parent)
    : QWidget(parent),
      query_(std::make_unique<LiveQuery<Finding>>(container, FetchDescriptor<Finding>{{}, QString("timestamp"), 100})) {
    // "9 sec. ago" must not stay that for minutes.
    timeRefresh_.setInterval(std::chrono::seconds(30));
    connect(&timeRefresh_, &QTimer::timeout, this, &FindingsView::refreshRelativeTimes);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildToolbar());
    // A clear can be undone for a while; the bar says so and offers it.
    undoBar_ = new QWidget(this);
    undoBar_->setObjectName("undoBar");
    auto* undoRow = new QHBoxLayout(undoBar_);
    undoRow->setContentsMargins(ui::kStandardPadding, 2, ui::kStandardPadding, 2);
    auto* undoText = new QLabel(tr("Findings cleared"), undoBar_);
    undoText->setFont(ui::textFont(ui::TextStyle::Caption));
    auto* undo = new QPushButton(tr("Undo"), undoBar_);
    undo->setObjectName("undoButton");
    connect(undo, &QPushButton::clicked, this, [] {
        if (AppDelegate* delegate = AppDelegate::shared()) delegate->undoClear();
    });
    undoRow->addWidget(undoText);
    undoRow->addStretch(1);
    undoRow->addWidget(undo);
    undoBar_->hide();
    column->addWidget(undoBar_);
    if (AppDelegate* delegate = AppDelegate::shared())
        connect(delegate, &AppDelegate::clearingChanged, this, &FindingsView::clearingChanged);
    column->addWidget(ui::divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("findingsList");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listContent_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    scroll->setWidget(listContent_);
    column->addWidget(scroll, 1);

    connect(query_.get(), &LiveQueryBase::changed, this, [this] {
        updateToggle();
        rebuildList();
    });
    connect(&WatcherStatus::shared(), &WatcherStatus::isRunningChanged, this, &FindingsView::updateStatus);
    updateStatus(WatcherStatus::shared().isRunning());
    updateToggle();
    rebuildList();
}

QWidget* FindingsView::buildToolbar() {
    using namespace ui;
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(kStandardPadding, kStandardPadding, kStandardPadding, kStandardPadding);
    row->setSpacing(kStandardSpacing);

    auto* title = new QLabel(tr("Findings"), bar);
    title->setObjectName("title");
    title->setFont(textFont(TextStyle::Headline));
    row->addWidget(title);
    row->addStretch(1);

    auto* status = new QWidget(bar);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(4);
    statusDot_ = new StatusDot(status);
    statusDot_->setObjectName("statusDot");
    statusText_ = new QLabel(status);
    statusText_->setObjectName("statusText");
    statusText_->setFont(textFont(TextStyle::Caption2));
    setTextColor(statusText_, foreground(Foreground::Secondary, palette()));
    statusRow->addWidget(statusDot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(statusText_);
    row->addWidget(status);
    row->addStretch(1);

    warningsToggle_ = new QToolButton(bar);
    warningsToggle_->setObjectName("warningsToggle");
    warningsToggle_->setAutoRaise(true);
    warningsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    warningsToggle_->setFont(textFont(TextStyle::Caption2));
    warningsToggle_->setStyleSheet("QToolButton { border: none; padding: 2px; spacing: 3px; }");
    connect(warningsToggle_, &QToolButton::clicked, this, [this] {
        showWarnings_ = !showWarnings_;
        updateToggle();
        rebuildList();
    });
    row->addWidget(warningsToggle_);

    auto* clear = plainIconButton("trash", {}, bar);
    clear->setObjectName("clearButton");
    connect(clear, &QToolButton::clicked, this, [] {
        if (AppDelegate* delegate = AppDelegate::shared()) delegate->clearFindings();
    });
    auto* directories = plainIconButton("folder", {}, bar);
    directories->setObjectName("directoriesButton");
    connect(directories, &QToolButton::clicked, this, [] {
        if (AppDelegate* delegate = AppDelegate::shared()) delegate->openDirectoryWindow();
    });
    auto* quit = plainIconButton("power", {}, bar);
    quit->setObjectName("quitButton");
    connect(quit, &QToolButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    row->addWidget(clear);
    row->addWidget(directories);
    row->addWidget(quit);
    return bar;
}

void FindingsView::updateStatus(bool running) {
    statusDot_->setColor(ui::namedColor(running ? ui::NamedColor::Green : ui::NamedColor::Red, palette()));
    statusText_->setText(running ? tr("Watcher running") : tr("Watcher stopped"));
}

void FindingsView::updateToggle() {
    const qsizetype count = static_cast<qsizetype>(visibleFindings().size());
    const QColor color = showWarnings_ ? ui::namedColor(ui::NamedColor::Yellow, palette())
                                       : ui::foreground(ui::Foreground::Secondary, palette());
    const QString symbolName = showWarnings_ ? "exclamationmark.triangle.fill" : "exclamationmark.triangle";
    warningsToggle_->setIcon(ui::symbol(symbolName, color));
    warningsToggle_->setProperty("symbol", symbolName);
    warningsToggle_->setText(count >= 1 ? tr("%1").arg(count) : QString());
    warningsToggle_->setToolButtonStyle(count >= 1 ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    ui::setTextColor(warningsToggle_, color);
    warningsToggle_->setToolTip(showWarnings_ ? tr("Hide warnings") : tr("Show warnings"));
}

std::vector<FindingRef> FindingsView::visibleFindings() const {
    const AppDelegate* delegate = AppDelegate::shared();
    if (!delegate || !delegate->clearPending()) return query_->records();
    std::vector<FindingRef> visible;
    for (const auto& finding : query_->records()) {
        if (!delegate->isBeingCleared(finding->persistentModelID())) visible.push_back(finding);
    }
    return visible;
}

void FindingsView::clearingChanged() {
    const AppDelegate* delegate = AppDelegate::shared();
    undoBar_->setVisible(delegate && delegate->clearPending());
    updateToggle();
    rebuildList();
}

std::vector<FindingRef> FindingsView::shownFindings() const {
    std::vector<FindingRef> shown;
    for (const auto& finding : visibleFindings()) {
        const QString& severity = finding->severity();
        const bool warning = severity == "warning";
        const bool alert = severity == "critical" || severity == "high";
        if (showWarnings_ ? warning : alert) shown.push_back(finding);
    }
    return shown;
}

void FindingsView::rebuildList() {
    const std::vector<FindingRef> shown = shownFindings();
    // Rows of findings no longer shown go; the rest stay where they are in the layout.
    QHash<PersistentIdentifier, ShownRow> kept;
    std::vector<QWidget*> keptInOrder;
    for (const FindingRef& finding : shown) {
        const auto it = rows_.constFind(finding->persistentModelID());
        if (it == rows_.constEnd()) continue;
        kept.insert(it.key(), *it);
        keptInOrder.push_back(it->holder);
        rows_.erase(it);
    }
    for (const ShownRow& gone : std::as_const(rows_)) {
        listLayout_->removeWidget(gone.holder);
        listLayout_->removeWidget(gone.divider);
        delete gone.holder;
        delete gone.divider;
    }
    rows_ = std::move(kept);

    // The kept rows are in the layout in the order of the list (newest first), unless
    // the list holds the empty state, is to hold it now, or its order changed: then the
    // layout starts over.
    bool inPlace = !shown.empty() && listLayout_->count() == static_cast<int>(2 * keptInOrder.size()) + 1;
    for (std::size_t i = 0; inPlace && i < keptInOrder.size(); ++i) {
        inPlace = listLayout_->itemAt(static_cast<int>(2 * i))->widget() == keptInOrder[i];
    }
    if (!inPlace) {
        while (QLayoutItem* item = listLayout_->takeAt(0)) {
            if (QWidget* widget = item->widget(); widget && widget->objectName() == "emptyState") delete widget;
            delete item;
        }
    }

    if (shown.empty()) {
        QString text;
        if (showWarnings_) {
            text = tr("No warnings");
        } else {
            const std::vector<FindingRef> visible = visibleFindings();
            const bool anyWarning = std::any_of(visible.begin(), visible.end(),
                                                [](const FindingRef& f) { return f->severity() == "warning"; });
            text = anyWarning ? tr("No findings (warnings hidden)") : tr("No findings yet");
        }
        auto* empty = new QLabel(text, listContent_);
        empty->setObjectName("emptyState");
        empty->setAlignment(Qt::AlignCenter);
        empty->setFont(ui::textFont(ui::TextStyle::Subheadline));
        ui::setTextColor(empty, ui::foreground(ui::Foreground::Secondary, palette()));
        listLayout_->addStretch(1);
        listLayout_->addWidget(empty);
        listLayout_->addStretch(1);
        return;
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const FindingRef& finding = shown[i];
        const int position = static_cast<int>(2 * i);
        if (auto it = rows_.constFind(finding->persistentModelID()); it != rows_.constEnd()) {
            it->row->refreshRelativeTime();
            if (!inPlace) {
                listLayout_->insertWidget(position, it->holder);
                listLayout_->insertWidget(position + 1, it->divider);
            }
            continue;
        }
        auto* holder = new QWidget(listContent_);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(8, 2, 8, 2);
        auto* row = new FindingRow(finding, holder);
        holderLayout->addWidget(row);
        auto* divider = ui::divider(listContent_);
        rows_.insert(finding->persistentModelID(), ShownRow{holder, row, divider});
        listLayout_->insertWidget(position, holder);
        listLayout_->insertWidget(position + 1, divider);
    }
    if (!inPlace) listLayout_->addStretch(1);
}

void FindingsView::showEvent(QShowEvent* event) {
    refreshRelativeTimes();
    timeRefresh_.start();
    QWidget::showEvent(event);
}

void FindingsView::hideEvent(QHideEvent* event) {
    timeRefresh_.stop();
    QWidget::hideEvent(event);
}

void FindingsView::refreshRelativeTimes() {
    for (const ShownRow& shown : std::as_const(rows_)) shown.row->refreshRelativeTime();
}

}  // namespace corvane

/*
 * Builds the findings panel and keeps it in step with the store. Findings flow one way: reload
 * reads them, FindingListModel holds them, SeverityFilterModel picks alerts or warnings, and the
 * list paints what is left; user actions go to the store or to AppActions, and the view updates on
 * their change signals. Reloads are spaced out so that a burst of saves costs few reads.
 * Alongside, the view keeps the set of new critical alerts the user has had on screen, which
 * Acknowledge All passes on with its request.
 */
#include "views/findings_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/file_manager.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "views/acknowledge_all.h"
#include "views/finding_delegate.h"
#include "views/finding_list_model.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

// The newest findings the panel lists besides the new alerts.
constexpr int kNewest = 100;
// New alerts are loaded this many at a time as the list is scrolled to its end.
constexpr int kNewAlertPage = 100;
// While saves keep coming (a flood), the list is read again at most this often.
constexpr std::chrono::milliseconds kReloadPause{150};

}  // namespace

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

// The container and the watcher are held by reference and have to outlive the view; actions may be
// null and is tested before each use. Toolbar and footer are built before the first updateStatus
// and reload, since those write to widgets the two builders create.
FindingsView::FindingsView(ModelContainer& container, AppActions* actions, WatcherState& watcher,
                           QWidget* parent)
    : QWidget(parent),
      container_(container),
      actions_(actions),
      watcher_(watcher),
      model_(new FindingListModel(this)),
      filter_(new SeverityFilterModel(this)),
      delegate_(new FindingDelegate(this)),
      newAlertLimit_(kNewAlertPage) {
    filter_->setSourceModel(model_);
    // Ctrl+Q quits; Ctrl+W and Esc close the panel, the tray's popup or (without a tray) the
    // application's window, as its close button does: closing is not quitting, and
    // protection goes on.
    ui::addWindowShortcuts(this, true);
    // "9 sec. ago" must not stay that for minutes.
    timeRefresh_.setInterval(std::chrono::seconds(30));
    // Only wired here: the timer runs from showEvent to hideEvent, so a hidden panel does not
    // repaint for it.
    connect(&timeRefresh_, &QTimer::timeout, model_, &FindingListModel::refreshTimes);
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
    connect(undo, &QPushButton::clicked, this, [this] {
        if (actions_) actions_->undoClear();
    });
    undoRow->addWidget(undoText);
    undoRow->addStretch(1);
    undoRow->addWidget(undo);
    undoBar_->hide();
    column->addWidget(undoBar_);
    if (actions_) connect(actions_, &AppActions::clearingChanged, this, &FindingsView::clearingChanged);
    column->addWidget(ui::divider(this));

    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    list_ = new QListView(body);
    list_->setObjectName("findingsList");
    list_->setAccessibleName(tr("Findings"));
    setUpFindingList(list_, filter_, delegate_);
    list_->viewport()->setCursor(Qt::PointingHandCursor);
    // Lets eventFilter see key presses before the list handles them itself.
    list_->installEventFilter(this);
    list_->viewport()->setAutoFillBackground(false);
    connect(list_, &QListView::customContextMenuRequested, this, &FindingsView::showContextMenu);
    connect(delegate_, &FindingDelegate::openRequested, this, &FindingsView::open);
    connect(delegate_, &FindingDelegate::acknowledgeRequested, this, &FindingsView::acknowledge);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { noteSeen(); });
    // Bound to the selection model the list has at this point; giving the list another model later
    // would bring a new selection model without this connection. The visibility test is needed
    // because the one-argument noteSeen has none, and a reload can change the current row while
    // the panel is hidden.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (list_->isVisible()) noteSeen(findingOf(current));
            });
    empty_ = new QLabel(body);
    empty_->setObjectName("emptyState");
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(ui::textFont(ui::TextStyle::Subheadline));
    ui::setTextColor(empty_, ui::foreground(ui::Foreground::Secondary, palette()));
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    column->addWidget(body, 1);
    column->addWidget(buildFooter());

    // Each fetch raises the limit by a page and reads again from the start, so a limit of 100
    // becomes 200 and the model merges in the difference. The first callback answers from the last
    // read without asking the store.
    model_->setFetchMore([this] { return moreNewAlerts_; },
                         [this] {
                             newAlertLimit_ += kNewAlertPage;
                             reload();
                         });
    // A change is shown at once, unless the list was read a moment ago: then a flood's
    // saves are answered together a little later, and the panel stays responsive.
    reloadDelay_.setSingleShot(true);
    connect(&reloadDelay_, &QTimer::timeout, this, &FindingsView::reload);
    connect(&container_.findings(), &FindingStore::changed, this, [this] {
        if (reloadDelay_.isActive()) return;
        // With no read yet, since equals the full pause and the reload runs at once. If the last
        // read began 40 ms ago, the timer is set for the remaining 110 ms, and changes arriving
        // until then are covered by that one reload.
        const qint64 since = lastReload_.isValid() ? lastReload_.elapsed() : kReloadPause.count();
        if (since >= kReloadPause.count()) {
            reload();
        } else {
            reloadDelay_.start(kReloadPause - std::chrono::milliseconds(since));
        }
    });
    connect(&watcher_, &WatcherState::isRunningChanged, this, &FindingsView::updateStatus);
    // The signal reports changes, so the starting state is set by hand.
    updateStatus(watcher_.isRunning());
    reload();
}

FindingsView::~FindingsView() = default;

// Besides returning the bar, sets statusDot_, statusText_ and warningsToggle_, whose contents are
// left to updateStatus and updateToggle. The widgets are owned by their Qt parents, so nothing is
// deleted by hand.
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
    // The filter changes first, because updateEmptyState counts the rows it lets through and
    // noteSeen looks at the rows now on screen.
    connect(warningsToggle_, &QToolButton::clicked, this, [this] {
        showWarnings_ = !showWarnings_;
        filter_->setShowWarnings(showWarnings_);
        updateToggle();
        updateEmptyState();
        noteSeen();
    });
    row->addWidget(warningsToggle_);

    auto* clear = plainIconButton("trash", tr("Clear all findings"), bar);
    clear->setObjectName("clearButton");
    connect(clear, &QToolButton::clicked, this, [this] {
        if (actions_) actions_->clearFindings();
    });
    auto* directories = plainIconButton("folder", tr("Watched directories"), bar);
    directories->setObjectName("directoriesButton");
    connect(directories, &QToolButton::clicked, this, [this] {
        if (actions_) actions_->openDirectoryWindow();
    });
    auto* quit = plainIconButton("power", tr("Quit Corvane"), bar);
    quit->setObjectName("quitButton");
    // Queued, so that the quit runs from the event loop after the button's click handling has
    // returned.
    connect(quit, &QToolButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    row->addWidget(clear);
    row->addWidget(directories);
    row->addWidget(quit);
    return bar;
}

QWidget* FindingsView::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName("footer");
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ui::divider(footer));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(ui::kStandardPadding - 4, 2, ui::kStandardPadding - 4, 2);
    row->setSpacing(ui::kStandardSpacing);
    const auto textButton = [footer](const QString& text, const QString& name) {
        auto* button = new QToolButton(footer);
        button->setObjectName(name);
        button->setText(text);
        button->setAutoRaise(true);
        button->setFont(ui::textFont(ui::TextStyle::Caption));
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    // Kept as a member because reload shows it only while there are new alerts.
    acknowledgeAll_ = textButton(tr("Acknowledge All"), "acknowledgeAllButton");
    acknowledgeAll_->setIcon(ui::symbol("checkmark", ui::foreground(ui::Foreground::Secondary, palette())));
    acknowledgeAll_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(acknowledgeAll_, &QToolButton::clicked, this, &FindingsView::acknowledgeAll);
    row->addWidget(acknowledgeAll_);
    row->addStretch(1);
    auto* history = textButton(tr("History"), "historyButton");
    history->setIcon(ui::symbol("clock", ui::foreground(ui::Foreground::Secondary, palette())));
    history->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(history, &QToolButton::clicked, this, [this] {
        if (actions_) actions_->openHistoryWindow();
    });
    row->addWidget(history);
    column->addLayout(row);
    return footer;
}

// Everything loaded, whatever the filter hides; the reference is to the model's own list, which
// the next reload may change.
const std::vector<FindingRef>& FindingsView::findings() const {
    return model_->findings();
}

std::vector<FindingRef> FindingsView::shownFindings() const {
    std::vector<FindingRef> shown;
    for (int row = 0; row < filter_->rowCount(); ++row) shown.push_back(findingOf(filter_->index(row, 0)));
    return shown;
}

// Reads the store and brings the model, counts, footer, toggle and seen set into line with it. New
// alerts come first, up to the current limit, followed by those of the newest findings that are
// not new alerts.
void FindingsView::reload() {
    // Reading now makes a pending reload needless. The clock restarts before the read, so a failed
    // read also starts a new pause.
    reloadDelay_.stop();
    lastReload_.start();
    FindingStore& store = container_.findings();
    auto fresh = store.newAlerts(newAlertLimit_);
    auto newest = store.newest(kNewest);
    // If either read fails, the old list, counts and flags stay as they were.
    if (!fresh || !newest) return;
    // A full page is taken to mean that more may follow. With exactly 100 new alerts in the store,
    // the next fetch asks for 200, gets 100 and clears the flag.
    moreNewAlerts_ = static_cast<int>(fresh->size()) == newAlertLimit_;
    // The store's own total is needed when the page may have been cut short; otherwise the number
    // read is the total.
    newAlerts_ = moreNewAlerts_ ? store.attention().newAlerts : static_cast<qint64>(fresh->size());
    QSet<PersistentIdentifier> listed;
    for (const FindingRef& finding : *fresh) listed.insert(finding->persistentModelID());
    std::vector<FindingRef> all = std::move(*fresh);
    for (FindingRef& finding : *newest) {
        // A new alert not loaded yet comes with its page, in its place.
        if (!listed.contains(finding->persistentModelID()) && !finding->isNewAlert())
            all.push_back(std::move(finding));
    }
    // The total includes new alerts not loaded yet. With 250 new alerts, 100 of them loaded, and
    // 40 other findings, all holds 140 and listed 100, giving 250 + 40 = 290.
    count_ = newAlerts_ + static_cast<qint64>(all.size() - listed.size());
    // An acknowledged alert moves down the list; the keyboard's place goes with it.
    const FindingRef current = findingOf(list_->currentIndex());
    model_->setFindings(std::move(all));
    // The current finding was fetched before setFindings because a reset invalidates the index. If
    // the index survived, the list has kept its place and is left alone.
    if (current && !list_->currentIndex().isValid()) {
        if (const int row = model_->rowOf(current->persistentModelID()); row >= 0)
            list_->setCurrentIndex(filter_->mapFromSource(model_->index(row)));
    }
    acknowledgeAll_->setVisible(newAlerts_ > 0);
    updateToggle();
    updateEmptyState();
    // What is no longer a new critical alert needs no memory of having been seen.
    QSet<PersistentIdentifier> stillNew;
    for (const FindingRef& finding : model_->findings()) {
        if (seen_.contains(finding->persistentModelID()) && finding->isNewAlert())
            stillNew.insert(finding->persistentModelID());
    }
    seen_ = std::move(stillNew);
    // Runs after the old entries are dropped and adds the rows now on screen, which this reload
    // may have brought in.
    noteSeen();
}

// Counts a row as seen when its centre lies in the viewport: of a row 40 pixels high, 15 showing
// at the edge are not enough, 25 are. The current row counts too, even when scrolled out of view.
void FindingsView::noteSeen() {
    if (!list_->isVisible()) return;
    const QRect area = list_->viewport()->rect();
    const QModelIndex top = list_->indexAt(area.topLeft());
    // Starts at the row under the top left corner, or at row 0 if none is there, and stops at the
    // first row below the viewport, so a long list costs no more than its visible part.
    for (int row = top.isValid() ? top.row() : 0; row < filter_->rowCount(); ++row) {
        const QModelIndex index = filter_->index(row, 0);
        const QRect rect = list_->visualRect(index);
        if (rect.top() > area.bottom()) break;
        if (area.contains(rect.center())) noteSeen(findingOf(index));
    }
    noteSeen(findingOf(list_->currentIndex()));
}

// Null and findings that are not new critical alerts are ignored, so callers need no test of their
// own; the set absorbs repeats.
void FindingsView::noteSeen(const FindingRef& finding) {
    if (finding && finding->isNewAlert() && finding->level() == Severity::Critical)
        seen_.insert(finding->persistentModelID());
}

// Does nothing when the finding is not loaded or the filter hides it, such as an alert while
// warnings are shown.
void FindingsView::showFinding(const PersistentIdentifier& id) {
    const int row = model_->rowOf(id);
    const QModelIndex index = row >= 0 ? filter_->mapFromSource(model_->index(row)) : QModelIndex();
    if (!index.isValid()) return;
    list_->setCurrentIndex(index);
    list_->scrollTo(index);
}

void FindingsView::acknowledgeAll() {
    // Brings the seen set up to date first, so that alerts on screen at this moment count as seen.
    noteSeen();
    acknowledgeAllSeen(container_.findings(), seen_, this, [this](const std::vector<FindingRef>& leftNew) {
        // The first one left new is brought into view: the user was just told of it.
        if (!leftNew.empty()) showFinding(leftNew.front()->persistentModelID());
    });
}

void FindingsView::updateStatus(bool running) {
    statusDot_->setColor(ui::namedColor(running ? ui::NamedColor::Green : ui::NamedColor::Red, palette()));
    statusText_->setText(running ? tr("Watcher running") : tr("Watcher stopped"));
}

// The count covers alerts and warnings alike, whichever are shown, and at 0 the button shrinks to
// its icon. The tooltip and the accessible name tell what a click would do, not the present state.
void FindingsView::updateToggle() {
    const QColor color = showWarnings_ ? ui::namedColor(ui::NamedColor::Yellow, palette())
                                       : ui::foreground(ui::Foreground::Secondary, palette());
    const QString symbolName = showWarnings_ ? "exclamationmark.triangle.fill" : "exclamationmark.triangle";
    warningsToggle_->setIcon(ui::symbol(symbolName, color));
    warningsToggle_->setProperty("symbol", symbolName);
    warningsToggle_->setText(count_ >= 1 ? QString::number(count_) : QString());
    warningsToggle_->setToolButtonStyle(count_ >= 1 ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    ui::setTextColor(warningsToggle_, color);
    warningsToggle_->setToolTip(showWarnings_ ? tr("Hide warnings") : tr("Show warnings"));
    warningsToggle_->setAccessibleName(warningsToggle_->toolTip());
    warningsToggle_->setAccessibleDescription(count_ == 1 ? tr("1 finding") : tr("%1 findings").arg(count_));
}

// Depends on the filter's row count, so it has to run after the model or the filter has changed.
// The hint about warnings comes from the unfiltered list: with two warnings and no alerts loaded,
// the text says that warnings are hidden.
void FindingsView::updateEmptyState() {
    if (filter_->rowCount() > 0) {
        stack_->setCurrentWidget(list_);
        return;
    }
    QString text;
    if (showWarnings_) {
        text = tr("No warnings");
    } else {
        const auto& all = model_->findings();
        const bool anyWarning = std::any_of(all.begin(), all.end(),
                                            [](const FindingRef& f) { return f->severity() == "warning"; });
        text = anyWarning ? tr("No findings (warnings hidden)") : tr("No findings yet");
    }
    empty_->setText(text);
    stack_->setCurrentWidget(empty_);
}

void FindingsView::clearingChanged() {
    undoBar_->setVisible(actions_ && actions_->clearPending());
}

void FindingsView::open(const FindingRef& finding) {
    // Opening counts as seeing, even for a row whose centre was not in view.
    noteSeen(finding);
    if (actions_) actions_->openFileViewer(finding);
}

// Moves the current row first and tells the store last, so the keyboard's place is settled before
// the acknowledged finding changes position. The model is not touched here; its rows change
// through reload.
void FindingsView::acknowledge(const FindingRef& finding) {
    if (!finding || finding->isAcknowledged()) return;
    // The keyboard goes on to the next new alert (below, else above) instead of following
    // this one down the list.
    const QModelIndex current = list_->currentIndex();
    const FindingRef currentFinding = findingOf(current);
    if (currentFinding && currentFinding->persistentModelID() == finding->persistentModelID()) {
        const auto isNew = [this](int row) {
            const FindingRef candidate = findingOf(filter_->index(row, 0));
            return candidate && candidate->isNewAlert();
        };
        // Say rows 0 and 1 are new, row 2 is not, and row 1 is being acknowledged: the search down
        // finds none and the search up stops at 0. With no other new alert, next ends at -1 and
        // the current row stays where it is.
        int next = current.row() + 1;
        while (next < filter_->rowCount() && !isNew(next)) ++next;
        if (next >= filter_->rowCount()) {
            next = current.row() - 1;
            while (next >= 0 && !isNew(next)) --next;
        }
        if (next >= 0) list_->setCurrentIndex(filter_->index(next, 0));
    }
    container_.findings().acknowledge({finding->persistentModelID()});
}

// The actions capture the finding itself and not its row, because exec runs an event loop in which
// a reload may move or remove rows. On blank space the finding is null and the menu holds just
// Acknowledge All.
void FindingsView::showContextMenu(const QPoint& at) {
    const FindingRef finding = findingOf(list_->indexAt(at));
    QMenu menu(this);
    if (finding) {
        menu.addAction(tr("Open"), this, [this, finding] { open(finding); });
        // The local action has the same name as the method, so the lambda has to write
        // this->acknowledge to reach the method.
        QAction* acknowledge =
            menu.addAction(tr("Acknowledge"), this, [this, finding] { this->acknowledge(finding); });
        acknowledge->setEnabled(!finding->isAcknowledged());
        QWidget* viewport = list_->viewport();
        menu.addAction(tr("Copy Path"), this,
                       [finding, viewport, at] { ui::copyPath(finding->path(), viewport, at); });
        menu.addAction(tr("Show in Folder"), this,
                       [finding, viewport, at] { ui::showInFolder(finding->path(), viewport, at); })
            ->setEnabled(!pathIsInexact(finding->path()));
        menu.addSeparator();
    }
    QAction* all = menu.addAction(tr("Acknowledge All"), this, &FindingsView::acknowledgeAll);
    all->setEnabled(newAlerts_ > 0);
    menu.exec(list_->viewport()->mapToGlobal(at));
}

bool FindingsView::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the key from the list, whose keyboard search would otherwise take the
    // letter A. That key must come without modifiers, so Ctrl+A passes through, and without a
    // current finding the list gets these keys as usual.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const FindingRef current = findingOf(list_->currentIndex());
        if (current && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            open(current);
            return true;
        }
        if (current && key->key() == Qt::Key_A && key->modifiers() == Qt::NoModifier) {
            acknowledge(current);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The times are refreshed first because the timer stood still while the panel was hidden. A
// spontaneous show comes from the window system, as when a minimised window is restored, and there
// the user's row and scroll position are kept.
void FindingsView::showEvent(QShowEvent* event) {
    model_->refreshTimes();
    timeRefresh_.start();
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // Opened by the user: at the top, on the newest row (the newest critical alert, when
    // any is new), and the keyboard on the list, never on Quit, where Enter would quit.
    list_->scrollToTop();
    if (filter_->rowCount() > 0) list_->setCurrentIndex(filter_->index(0, 0));
    list_->setFocus(Qt::PopupFocusReason);
    noteSeen();
}

// Stops the time refresh until showEvent starts it again.
void FindingsView::hideEvent(QHideEvent* event) {
    timeRefresh_.stop();
    QWidget::hideEvent(event);
}

}  // namespace corvane

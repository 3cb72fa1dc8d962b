/*
 * Lets the user search the recorded findings, scroll through the matches, act on the current one
 * and export them. The search field and lists are read into a FindingFilter, which runSearch()
 * stores in applied_; reload() then asks the searcher for the first rows and, separately, for the
 * number of matches. Answers arrive later in answered(), which matches them to requests by ticket
 * and fills the model. Scrolling, re-reading after a store change and exporting use applied_ and
 * not the widgets, so they stay with the search last run. The context menu and the list's keys
 * click the buttons, so a button's enabled state holds for them too.
 */
#include "views/history_view.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStyle>
#include <QSysInfo>
#include <QVBoxLayout>

#include "models/folder_paths.h"
#include "models/rule_names.h"
#include "models/severity.h"
#include "models/watch_event.h"
#include "platform/file_chooser.h"
#include "platform/file_manager.h"
#include "platform/findings_log.h"
#include "store/directory_store.h"
#include "store/finding_search.h"
#include "store/model_container.h"
#include "views/finding_delegate.h"
#include "views/finding_list_model.h"
#include "views/toolkit.h"

namespace corvane {

namespace {

// Findings are loaded this many at a time as the list is scrolled.
constexpr int kPage = 200;
// The search runs once typing pauses this long.
constexpr std::chrono::milliseconds kSearchDelay{150};

// One entry of the event list. The label is only marked for translation here and goes through tr()
// when the list is filled; `type` becomes the item's data and ends up in the filter's eventType,
// where the empty string of the first entry asks for no particular event.
struct EventChoice {
    const char* label;
    const char* type;
};
constexpr EventChoice kEvents[] = {{QT_TRANSLATE_NOOP("corvane::HistoryView", "Any event"), ""},
                                   {QT_TRANSLATE_NOOP("corvane::HistoryView", "Created"), "Create"},
                                   {QT_TRANSLATE_NOOP("corvane::HistoryView", "Edited"), "Edit"},
                                   {QT_TRANSLATE_NOOP("corvane::HistoryView", "Renamed"), "Rename"},
                                   {QT_TRANSLATE_NOOP("corvane::HistoryView", "Deleted"), "Delete"},
                                   {QT_TRANSLATE_NOOP("corvane::HistoryView", "Owner changed"), "Chmod"}};

// One entry of the time list. `seconds` is the item's data, counted back from the moment the
// filter is read: 3600 makes a search run at 12:00 start from 11:00.
struct TimeChoice {
    const char* label;
    qint64 seconds;  // 0: any time
};
constexpr TimeChoice kTimes[] = {{QT_TRANSLATE_NOOP("corvane::HistoryView", "Any time"), 0},
                                 {QT_TRANSLATE_NOOP("corvane::HistoryView", "Last hour"), 3600},
                                 {QT_TRANSLATE_NOOP("corvane::HistoryView", "Last 24 hours"), 86400},
                                 {QT_TRANSLATE_NOOP("corvane::HistoryView", "Last 7 days"), 7 * 86400},
                                 {QT_TRANSLATE_NOOP("corvane::HistoryView", "Last 30 days"), 30 * 86400}};
// The index of the one extra entry that setFilter() may append for an exact time span. The entries
// above take 0 to 4, so it is 5, and it must stay the last one: adding a choice to kTimes moves it
// along by itself.
constexpr int kGivenTime = static_cast<int>(std::size(kTimes));

// A CSV field: quoted when it must be, and never read as a formula by a spreadsheet (a
// path is anyone's text, and "=…" in a cell would run).
QString csvField(const QString& value) {
    // `text` may gain a leading apostrophe while `value` stays as given, so comparing the two
    // later tells whether one was added.
    QString text = value;
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front())) text.prepend('\'');
    // Quotes inside a quoted field are doubled. So `a,b` becomes `"a,b"`, `say "x"` becomes `"say
    // ""x"""`, and `=1+1` becomes `"'=1+1"`, quoted although it holds no comma, because the
    // apostrophe made it differ from `value`. A plain `/tmp/a` is returned unchanged.
    if (text.contains(QRegularExpression("[\",\r\n]")) || text != value) {
        text.replace('"', "\"\"");
        return '"' + text + '"';
    }
    return text;
}

// A list whose box may be narrower than its choices: the open list is as wide as the
// longest, and the tooltip names the one chosen whole.
void fitChoices(QComboBox* box) {
    // Measured in the box's own font over the entries it has now, so this has to run again after
    // the box is refilled.
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    // Two scroll bar widths are added to the longest text: with a longest entry of 240 pixels and
    // a bar of 14, the open list is at least 268 wide.
    box->view()->setMinimumWidth(widest + 2 * box->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // The accessible name keeps the box's plain title, whereas the tooltip is overwritten here;
    // building on the old tooltip would add one choice after another. Index 0 is the "All …"
    // entry, which needs no naming.
    const QString help = box->accessibleName();
    box->setToolTip(box->currentIndex() > 0 ? help + ": " + box->currentText() : help);
}

QString timeText(const QDateTime& time) {
    return rfc3339(time);
}

}  // namespace

// Builds the widgets, connects them, and starts the first search through setFilter(). The order
// matters: setFilter() ends in runSearch(), which uses the list, the count label and the searcher,
// so these must exist by then.
HistoryView::HistoryView(ModelContainer& container, AppActions* appActions, const FindingFilter& filter,
                         QWidget* parent)
    : QWidget(parent),
      container_(container),
      actions_(appActions),
      model_(new FindingListModel(this)),
      // A click selects, so that the buttons below act on the row; a double click, Enter or
      // Open opens (and opening acknowledges).
      delegate_(new FindingDelegate(this, FindingDelegate::OpenOn::DoubleClick)) {
    ui::addWindowShortcuts(this, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    buildFilters(bar);
    column->addWidget(bar);
    column->addWidget(ui::divider(this));

    list_ = new QListView(this);
    list_->setObjectName("historyList");
    list_->setAccessibleName(tr("Findings"));
    setUpFindingList(list_, model_, delegate_);
    // Lets eventFilter() see the list's key presses before the list does.
    list_->installEventFilter(this);
    column->addWidget(list_, 1);
    column->addWidget(ui::divider(this));

    auto* actions = new QWidget(this);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(ui::kStandardPadding, 6, ui::kStandardPadding, 6);
    row->setSpacing(ui::kStandardSpacing);
    count_ = new QLabel(actions);
    count_->setObjectName("resultCount");
    count_->setTextFormat(Qt::PlainText);  // an export's error may name the chosen file
    count_->setFont(ui::textFont(ui::TextStyle::Caption));
    ui::setTextColor(count_, ui::foreground(ui::Foreground::Secondary, palette()));
    const auto button = [actions](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, actions);
        b->setObjectName(name);
        return b;
    };
    open_ = button(tr("Open"), "openButton");
    acknowledge_ = button(tr("Acknowledge"), "acknowledgeButton");
    copy_ = button(tr("Copy Path"), "copyPathButton");
    show_ = button(tr("Show in Folder"), "showInFolderButton");
    export_ = button(tr("Export…"), "exportButton");
    row->addWidget(count_);
    row->addStretch(1);
    for (QPushButton* b : {open_, acknowledge_, copy_, show_, export_}) row->addWidget(b);
    column->addWidget(actions);

    // The buttons look up the current row when clicked and do nothing without one, so they hold no
    // finding that a reload could have replaced.
    connect(open_, &QPushButton::clicked, this, [this] {
        if (const FindingRef finding = current(); finding && actions_) actions_->openFileViewer(finding);
    });
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        if (const FindingRef finding = current())
            container_.findings().acknowledge({finding->persistentModelID()});
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (const FindingRef finding = current()) ui::copyPath(finding->path(), copy_);
    });
    connect(show_, &QPushButton::clicked, this, [this] {
        if (const FindingRef finding = current(); finding && !pathIsInexact(finding->path()))
            ui::showInFolder(finding->path(), show_);
    });
    connect(export_, &QPushButton::clicked, this, &HistoryView::exportChosen);
    // Requests from a row carry their own finding, so they act on that row even if it is not the
    // current one.
    connect(delegate_, &FindingDelegate::openRequested, this, [this](const FindingRef& finding) {
        if (actions_) actions_->openFileViewer(finding);
    });
    connect(delegate_, &FindingDelegate::acknowledgeRequested, this, [this](const FindingRef& finding) {
        container_.findings().acknowledge({finding->persistentModelID()});
    });
    connect(list_, &QListView::customContextMenuRequested, this, &HistoryView::showContextMenu);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &HistoryView::updateButtons);
    // The model asks the first function whether there is more to load and calls the second to load
    // it. The answer is more_, which answered() keeps up to date.
    model_->setFetchMore([this] { return more_; }, [this] { fetchMore(); });

    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(kSearchDelay);
    connect(&searchDelay_, &QTimer::timeout, this, &HistoryView::runSearch);
    // Only the interval is set here; showEvent() starts the timer, so a window that was never
    // shown does no work.
    timeRefresh_.setInterval(std::chrono::seconds(30));
    connect(&timeRefresh_, &QTimer::timeout, model_, &FindingListModel::refreshTimes);
    // What is loaded is read again after a save, at most once a second: a search over a
    // million findings must not run after every save of a burst.
    changeDelay_.setSingleShot(true);
    // Reads as many rows as are loaded now, and at least one page, so that a user who has scrolled
    // to row 450 is not thrown back to a list of 200.
    connect(&changeDelay_, &QTimer::timeout, this,
            [this] { reload(std::max<int>(kPage, model_->rowCount())); });
    connect(&container_.findings(), &FindingStore::changed, this, [this] {
        // A re-read is already waiting and will cover this change as well, so a burst of saves
        // leads to one reload.
        if (changeDelay_.isActive()) return;
        // Waits out what is left of the second since the last reload: 300 ms after it the timer
        // gets 700 ms, and 5 s after it 0 ms, which runs on the next pass of the event loop.
        // Before the first reload the full second counts as passed.
        const qint64 since = lastReload_.isValid() ? lastReload_.elapsed() : 1000;
        changeDelay_.start(std::chrono::milliseconds(std::max<qint64>(0, 1000 - since)));
    });
    searcher_ = new FindingSearch(container_.path(), this);
    connect(searcher_, &FindingSearch::answered, this, &HistoryView::answered);
    setFilter(filter);
    // The rules that have findings: reading them all takes as long as the slowest search,
    // so it runs beside the searches, not before the user's next one.
    auto* rules = new FindingSearch(container_.path(), this);
    // This searcher is asked once and deletes itself after its answer. If the answer has no names,
    // the rule list keeps what it has: "All rules" and the rule chosen now.
    connect(rules, &FindingSearch::answered, this, [this, rules](const FindingSearchAnswer& answer) {
        if (answer.ruleNames) {
            ruleNames_ = *answer.ruleNames;
            fillRuleChoices();
        }
        rules->deleteLater();
    });
    rules->ask({{}, 0, {}, 0, false, true});
}

HistoryView::~HistoryView() = default;

// Creates the search field and the six lists, with the filter's values as item data so that
// filter() never has to read a translated label. The folder and rule lists stay empty here;
// setFilter() fills them.
void HistoryView::buildFilters(QWidget* bar) {
    auto* grid = new QVBoxLayout(bar);
    grid->setContentsMargins(ui::kStandardPadding, ui::kStandardPadding, ui::kStandardPadding, 8);
    grid->setSpacing(6);
    search_ = new QLineEdit(bar);
    search_->setObjectName("searchField");
    // A placeholder is gone once something is typed: the name is what a screen reader says.
    search_->setAccessibleName(tr("Search findings"));
    search_->setPlaceholderText(tr("Search paths and rules"));
    search_->setClearButtonEnabled(true);
    // Two rows: the search with the choices every look at the history starts from, then
    // the narrower ones. The short lists are as wide as their longest choice; the folder
    // and the rule share what is left and show a cut name whole in their tooltips.
    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    first->addWidget(search_, 1);
    auto* second = new QHBoxLayout();
    second->setSpacing(6);
    // `open` marks a list whose entries are not known beforehand: it gets a minimum of 12
    // characters and a share of the spare width. The others take the width of their longest entry.
    const auto combo = [bar](QHBoxLayout* row, const QString& name, const QString& help, bool open) {
        auto* box = new QComboBox(bar);
        box->setObjectName(name);
        box->setToolTip(help);
        box->setAccessibleName(help);
        if (open) {
            // Long rule names and folders must not widen the window.
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(12);
            box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->addWidget(box, 1);
        } else {
            box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            row->addWidget(box);
        }
        return box;
    };
    severity_ = combo(first, "severityFilter", tr("Severity"), false);
    severity_->addItem(tr("All severities"), QString());
    severity_->addItem(tr("Critical"), severityName(Severity::Critical));
    severity_->addItem(tr("High"), severityName(Severity::High));
    severity_->addItem(tr("Warning"), severityName(Severity::Warning));
    time_ = combo(first, "timeFilter", tr("Time"), false);
    for (const TimeChoice& choice : kTimes) time_->addItem(tr(choice.label), choice.seconds);
    folder_ = combo(second, "folderFilter", tr("Watched folder"), true);
    rule_ = combo(second, "ruleFilter", tr("Rule"), true);
    event_ = combo(second, "eventFilter", tr("Event"), false);
    for (const EventChoice& choice : kEvents) event_->addItem(tr(choice.label), QString(choice.type));
    state_ = combo(second, "stateFilter", tr("New or acknowledged"), false);
    state_->addItem(tr("New and acknowledged"), static_cast<int>(FindingFilter::State::Any));
    state_->addItem(tr("New"), static_cast<int>(FindingFilter::State::New));
    state_->addItem(tr("Acknowledged"), static_cast<int>(FindingFilter::State::Acknowledged));
    grid->addLayout(first);
    grid->addLayout(second);
    // currentIndexChanged also fires when code changes the choice, so the tooltip follows
    // setFilter() as well as the user.
    for (QComboBox* box : {folder_, rule_}) {
        connect(box, &QComboBox::currentIndexChanged, box, [box] { fitChoices(box); });
    }

    // Each keystroke restarts the delay, so only the last one of a quick run leads to a search.
    connect(search_, &QLineEdit::textChanged, this, [this] { searchDelay_.start(); });
    // activated is sent only when the user picks an entry. With currentIndexChanged, refilling the
    // lists in code would start searches of its own.
    for (QComboBox* box : {severity_, folder_, rule_, event_, state_, time_})
        connect(box, &QComboBox::activated, this, &HistoryView::runSearch);
}

// Rebuilds the folder and rule lists and keeps the current choices, which are read from the item
// data before the lists are cleared.
void HistoryView::fillChoices() {
    // The folders watched now and the rules that have findings, plus what a filter names.
    const QString folder = folder_->currentData().toString();
    folder_->clear();
    folder_->addItem(tr("All folders"), QString());
    for (const QString& path : watchedPaths(container_.directories().records())) {
        // A path that occurs twice gets one entry. The label is made for display; the path itself
        // is the data, and that is what the filter compares with.
        if (folder_->findData(path) < 0) folder_->addItem(visibleText(path), path);
    }
    // A folder that is no longer watched can still have findings, so the chosen one is added at
    // the end rather than silently turned into "All folders".
    if (!folder.isEmpty() && folder_->findData(folder) < 0) folder_->addItem(visibleText(folder), folder);
    // findData() gives -1 for a missing value, which would leave the box blank; max() turns that
    // into entry 0, "All folders". The same pattern is used for the other lists.
    folder_->setCurrentIndex(std::max(0, folder_->findData(folder)));
    fitChoices(folder_);

    fillRuleChoices();
}

// Runs from fillChoices() and again when the rule names arrive, which may be after the user has
// picked a rule. The choice is therefore carried over by its data, not by its position.
void HistoryView::fillRuleChoices() {
    const QString rule = rule_->currentData().toString();
    rule_->clear();
    rule_->addItem(tr("All rules"), QString());
    // Shown in the interface's language and in its alphabetical order; the filter keeps the
    // name corvd gave.
    QStringList names = ruleNames_;
    if (!rule.isEmpty() && !names.contains(rule)) names << rule;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits are compared as numbers, so "Rule 2" comes before "Rule 10".
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        return collator.compare(ruleDisplayName(a), ruleDisplayName(b)) < 0;
    });
    for (const QString& name : std::as_const(names)) rule_->addItem(visibleText(ruleDisplayName(name)), name);
    rule_->setCurrentIndex(std::max(0, rule_->findData(rule)));
    fitChoices(rule_);
}

// Reads the widgets as they are now. A relative time is turned into a fixed start on each call, so
// two calls give different filters; runSearch() calls this once and keeps the result, so that the
// pages of one search share the same start.
FindingFilter HistoryView::filter() const {
    FindingFilter filter;
    filter.text = search_->text();
    if (const QString severity = severity_->currentData().toString(); !severity.isEmpty())
        filter.severities = {severity};
    filter.folder = folder_->currentData().toString();
    filter.rule = rule_->currentData().toString();
    filter.eventType = event_->currentData().toString();
    filter.state = static_cast<FindingFilter::State>(state_->currentData().toInt());
    // The exact span is kept in givenFrom_ and givenTo_, since the entry's own data is only -1.
    if (time_->currentIndex() == kGivenTime) {
        filter.from = givenFrom_;
        filter.to = givenTo_;
    } else if (const qint64 seconds = time_->currentData().toLongLong(); seconds > 0) {
        filter.from = QDateTime::currentDateTimeUtc().addSecs(-seconds);
    }
    return filter;
}

// Puts a filter into the widgets and searches at once. What is searched is then read back from the
// widgets, so a value must have an entry in its list to count.
void HistoryView::setFilter(const FindingFilter& filter) {
    // Without this, setText() would start the typing delay and the same search would run a second
    // time 150 ms later.
    const QSignalBlocker blockSearch(search_);
    search_->setText(filter.text);
    severity_->setCurrentIndex(
        filter.severities.size() == 1 ? std::max(0, severity_->findData(filter.severities.front())) : 0);
    // The choices are filled with the filter's own folder and rule among them.
    folder_->clear();
    // A nameless entry carries the folder into fillChoices(), which reads it as the current
    // choice, clears the list and adds it again under its proper label. The rule below travels the
    // same way.
    folder_->addItem(QString(), filter.folder);
    rule_->clear();
    rule_->addItem(QString(), filter.rule);
    fillChoices();
    event_->setCurrentIndex(std::max(0, event_->findData(filter.eventType)));
    state_->setCurrentIndex(std::max(0, state_->findData(static_cast<int>(filter.state))));
    while (time_->count() > kGivenTime) time_->removeItem(kGivenTime);
    // Set before runSearch(), because filter() reads them. The span's entry of an earlier filter
    // has just been removed, so a new one lands at index kGivenTime again; it stays in the list
    // when the user picks another time, so it can be chosen again.
    givenFrom_ = filter.from;
    givenTo_ = filter.to;
    if (filter.from.isValid() || filter.to.isValid()) {
        const QString since = filter.from.isValid()
                                  ? QLocale().toString(filter.from.toLocalTime(), QLocale::ShortFormat)
                                  : QString();
        time_->addItem(
            filter.to.isValid()
                ? tr("%1 to %2").arg(since, QLocale().toString(filter.to.toLocalTime(), QLocale::ShortFormat))
                : tr("Since %1").arg(since),
            -1);
        time_->setCurrentIndex(kGivenTime);
    } else {
        time_->setCurrentIndex(0);
    }
    runSearch();
}

// Starts a new search from the widgets, from the first page.
void HistoryView::runSearch() {
    // Choosing from a list while the typing delay still runs already includes the typed text; the
    // timer would only repeat the search.
    searchDelay_.stop();
    // What was asked before and has not started is not wanted any more.
    searcher_->supersede();
    applied_ = filter();
    list_->scrollToTop();
    count_->setText(tr("Searching…"));
    reload(kPage);
}

// Asks for the first `wanted` rows of applied_ and for its count. The rows shown stay until the
// answer comes. Overwriting the tickets is what drops older requests: their answers no longer
// match any ticket.
void HistoryView::reload(int wanted) {
    // Every reload restarts the clock, so a search by the user also holds back the next re-read
    // after a save.
    lastReload_.start();
    reloadWanted_ = wanted;
    pageTicket_ = 0;  // a page asked for the list being replaced would not fit the new one
    // The list first, the count after it: counting reads every match, the list only the
    // first page of them.
    reloadTicket_ =
        searcher_->ask({applied_, wanted, {}, container_.findings().hiddenThrough(), false, false});
    countTicket_ = searcher_->ask({applied_, 0, {}, container_.findings().hiddenThrough(), true, false});
}

void HistoryView::fetchMore() {
    const auto& loaded = model_->findings();
    // One page at a time, and none while a reload is under way: its rows would be appended to a
    // list that is about to be replaced.
    if (!more_ || loaded.empty() || pageTicket_ || reloadTicket_) return;
    // The page continues after the last loaded finding, not at a row number.
    pageTicket_ = searcher_->ask(
        {applied_, kPage, cursorAfter(*loaded.back()), container_.findings().hiddenThrough(), false, false});
}

// Takes the answers in whatever order they come. A ticket of 0 means that nothing of that kind is
// awaited, and an answer that matches none of the three belongs to an older search and is ignored.
void HistoryView::answered(const FindingSearchAnswer& answer) {
    if (answer.ticket == reloadTicket_) {
        reloadTicket_ = 0;
        if (!answer.ok) return;
        // Fewer rows than asked for means the end was reached: 37 rows out of 200 wanted are the
        // whole result, so the count is shown without waiting for its own answer.
        const bool full = static_cast<int>(answer.findings.size()) == reloadWanted_;
        model_->setFindings(answer.findings);
        // Until the count comes, a full page says there may be more.
        more_ = full && (countTicket_ != 0 || model_->rowCount() < matches_);
        if (!full) showCount(model_->rowCount());
        updateButtons();
        emit searched();
    } else if (answer.ticket == countTicket_) {
        countTicket_ = 0;
        if (!answer.ok || !answer.count) return;
        showCount(*answer.count);
        // Settles the guess made for a full page: with 200 rows loaded and 200 matches there is
        // nothing more to fetch, with 201 there is.
        more_ = more_ && model_->rowCount() < matches_;
    } else if (answer.ticket == pageTicket_) {
        pageTicket_ = 0;
        if (!answer.ok) return;
        // setFindings() takes the whole list, so the page is appended to a copy of the loaded
        // rows.
        std::vector<FindingRef> all = model_->findings();
        all.insert(all.end(), answer.findings.begin(), answer.findings.end());
        model_->setFindings(std::move(all));
        more_ = static_cast<int>(answer.findings.size()) == kPage &&
                (countTicket_ != 0 || model_->rowCount() < matches_);
    }
}

void HistoryView::showCount(qint64 matches) {
    matches_ = matches;
    count_->setText(matches == 1 ? tr("1 finding") : tr("%1 findings").arg(QLocale().toString(matches)));
}

FindingRef HistoryView::current() const {
    return findingOf(list_->currentIndex());
}

// Runs when the current row changes and after each reload, since acknowledging a finding changes
// its state without moving the current row.
void HistoryView::updateButtons() {
    const FindingRef finding = current();
    for (QPushButton* b : {open_, copy_, show_}) b->setEnabled(finding != nullptr);
    acknowledge_->setEnabled(finding && !finding->isAcknowledged());
    export_->setEnabled(model_->rowCount() > 0);
}

void HistoryView::showContextMenu(const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    if (!index.isValid()) return;
    // Comes before the menu is built: the buttons act on the current row, and making this row
    // current updates the Acknowledge button whose state the menu copies.
    list_->setCurrentIndex(index);
    QMenu menu(this);
    menu.addAction(tr("Open"), open_, &QPushButton::click);
    menu.addAction(tr("Acknowledge"), acknowledge_, &QPushButton::click)
        ->setEnabled(acknowledge_->isEnabled());
    menu.addAction(tr("Copy Path"), copy_, &QPushButton::click);
    menu.addAction(tr("Show in Folder"), show_, &QPushButton::click);
    menu.exec(list_->viewport()->mapToGlobal(at));
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return and the keypad's Enter are different keys in Qt. Without a current row the keys
        // are left to the list.
        if (current() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            open_->click();
            return true;
        }
        // Only the bare key, so that Ctrl+A still reaches the list. Returning true also keeps the
        // letter from the list's search by typing. On an acknowledged finding the button is
        // disabled, and its click() does nothing.
        if (current() && key->key() == Qt::Key_A && key->modifiers() == Qt::NoModifier) {
            acknowledge_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryView::exportChosen() {
    // One question at a time: the portal's dialog is another program's window.
    if (exportChooser_) return;
    const QString jsonl = tr("JSON Lines");
    const QString csv = tr("CSV");
    // Shared by both dialogs and run after this method may have returned, so it holds copies. An
    // empty path, as from a cancelled Qt dialog, writes nothing. Either sign of CSV is enough:
    // `report.csv` is written as CSV even with the JSON Lines filter chosen.
    const auto save = [this, csv](const QString& path, const QString& chosenFilter) {
        if (path.isEmpty()) return;
        const ExportFormat format = chosenFilter == csv || path.endsWith(".csv", Qt::CaseInsensitive)
                                        ? ExportFormat::Csv
                                        : ExportFormat::JsonLines;
        QString error;
        if (exportTo(path, format, &error)) {
            count_->setText(tr("Exported to %1").arg(visibleText(path)));
        } else {
            count_->setText(tr("Export failed: %1").arg(error));
        }
    };
    // The desktop's own dialog first; Qt's where the desktop has none. Either starts in
    // the home folder, not wherever Corvane was started from.
    auto* portal = new PortalFileChooser(this);
    exportChooser_ = portal;
    connect(portal, &PortalFileChooser::chosen, this, [portal, save](const QUrl& url) {
        // The object lives until control is back in the event loop, so reading its filter on the
        // next line still works.
        portal->deleteLater();
        save(url.toLocalFile(), portal->chosenFilter());
    });
    connect(portal, &PortalFileChooser::cancelled, portal, &QObject::deleteLater);
    connect(portal, &PortalFileChooser::unavailable, this, [this, portal, jsonl, csv, save] {
        portal->deleteLater();
        QString chosenFilter;
        const QString jsonlGlob = jsonl + " (*.jsonl)";
        const QString csvGlob = csv + " (*.csv)";
        const QString path =
            QFileDialog::getSaveFileName(this, tr("Export Findings"), QDir::homePath() + "/findings.jsonl",
                                         jsonlGlob + ";;" + csvGlob, &chosenFilter);
        // Qt's dialog returns the filter with its pattern, "CSV (*.csv)"; it is turned back into
        // the bare label that save() compares with.
        save(path, chosenFilter == csvGlob ? csv : jsonl);
    });
    portal->saveFile(this, tr("Export Findings"), "findings.jsonl", QDir::homePath(),
                     {{jsonl, {"*.jsonl"}}, {csv, {"*.csv"}}});
}

// Writes every match of applied_, not just the loaded rows, and returns false with a message in
// `error`, which may be null. QSaveFile writes beside the target and replaces it only in commit(),
// so a failed export leaves an existing file as it was.
bool HistoryView::exportTo(const QString& path, ExportFormat format, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    if (format == ExportFormat::Csv) file.write("time,severity,rule,path,event,types,acknowledged\r\n");
    const std::vector<DirectoryRef> directories = container_.directories().records();
    const QString host = QSysInfo::machineHostName();
    const QString user = currentUserName();
    std::optional<FindingCursor> after;
    for (;;) {
        // Read in pages, so that a long history is never held in memory as a whole.
        const auto page = container_.findings().search(applied_, 5000, after);
        if (!page) {
            if (error) *error = tr("the store could not be read");
            file.cancelWriting();
            return false;
        }
        for (const FindingRef& f : *page) {
            if (format == ExportFormat::JsonLines) {
                // The lines `corvane findings --json` writes: the findings log's, whatever
                // reads one reads the other.
                file.write(withAcknowledged(findingLogLine(loggedFinding(*f, directories), host, user),
                                            f->isAcknowledged()));
            } else {
                const QStringList fields{timeText(f->timestamp()),
                                         csvField(f->severity()),
                                         csvField(f->ruleName()),
                                         csvField(f->path()),
                                         QString::fromLatin1(eventKey(f->eventTypes(), f->replaced())),
                                         csvField(f->eventTypes().join(' ')),
                                         f->isAcknowledged() ? "yes" : "no"};
                file.write(fields.join(',').toUtf8() + "\r\n");
            }
        }
        // A short page is the last one: 12000 matches come as 5000, 5000 and 2000. With exactly
        // 10000 a third, empty page ends the loop here, before back() would be called on it.
        if (page->size() < 5000) break;
        after = cursorAfter(*page->back());
    }
    // The results of the single writes are not looked at, because commit() fails if one of them
    // did.
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

void HistoryView::showEvent(QShowEvent* event) {
    // The timer stands still while the window is hidden, so the relative times are brought up to
    // date before the next tick.
    model_->refreshTimes();
    timeRefresh_.start();
    QWidget::showEvent(event);
}

void HistoryView::hideEvent(QHideEvent* event) {
    timeRefresh_.stop();
    QWidget::hideEvent(event);
}

}  // namespace corvane

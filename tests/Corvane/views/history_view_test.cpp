// The findings history, offscreen, over a real store in a temp folder.

#include "views/history_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <filesystem>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/watcher_status.h"
#include "models/rule_names.h"
#include "platform/freedesktop_notifications.h"
#include "platform/ui_language.h"
#include "standin_portal.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"
#include "views/finding_list_model.h"

namespace corvane {
namespace {

// Drives a real history window over a store in a temporary folder and checks what the user sees,
// what reaches the store and what leaves the program by export, clipboard or file manager. A test
// puts findings in with add(), then calls show(), which saves them, builds the window and waits
// for its first search. From there it acts through widgets found by object name and reads back
// listed(), countText() or the store itself. Searches run on another thread, so a change to the
// filters must be followed by settle() or by polling before the result is read. The window is
// destroyed before the delegate and container it was built on.
class HistoryViewTest : public ::testing::Test {
  protected:
    // Declared first so that it is destroyed last: members go in reverse order, and the
    // container's store file lies inside this folder.
    corvtest::TempDir dir_;
    std::unique_ptr<ModelContainer> container_ =
        makeModelContainerOrExit(QString::fromStdString(dir_ / "store/default.store"));
    FreedesktopNotifications notifications_;
    // Paths handed to the viewer factory, in order of opening. Tests compare the whole list, so an
    // extra or missing opening shows up as well as a wrong path.
    QList<QString> viewersOpened_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<HistoryView> view_;

    void SetUp() override {
        WatcherStatus::shared().setModelContainer(container_.get());
        // Of the three factories just the middle one is filled. It notes the path and returns a
        // bare widget, so a test can tell that a finding was opened without a real viewer window.
        AppDelegate::Views views{{},
                                 [this](const QString& path, const QString&) {
                                     viewersOpened_ << path;
                                     return new QWidget();
                                 },
                                 {}};
        delegate_ = std::make_unique<AppDelegate>(QString(), notifications_, views);
    }
    void TearDown() override {
        // The window goes first because it was given the delegate and a reference to the
        // container, and the shared status lets go of the container before the fixture's members
        // are destroyed.
        view_.reset();
        delegate_.reset();
        WatcherStatus::shared().setModelContainer(nullptr);
    }

    // Puts a finding in the container without saving. show() saves what was added before it; a
    // test that adds more while the window is open must call save() itself. The time in
    // milliseconds decides the place in the list, newest first, so 3000 is listed above 1000. The
    // returned object supplies the identifier used later to look up the stored finding.
    FindingRef add(const QString& path, const QString& rule, const QString& severity, qint64 msecs,
                   const QStringList& types = {"Edit"}) {
        auto f = std::make_shared<Finding>(path, rule, severity, types,
                                           QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
        container_->findings().add(f);
        return f;
    }
    // Saves before the window is built, so its first search can find what add() put in. On return
    // that search and its count are done, unless settle() ran out of time and recorded a failure.
    void show(const FindingFilter& filter = {}) {
        container_->save();
        view_ = std::make_unique<HistoryView>(*container_, AppDelegate::shared(), filter);
        view_->resize(760, 520);
        view_->show();
        settle();
    }
    // Waits for the search under way (searches run on a thread of their own).
    void settle() {
        // The list and its count are awaited together, since a test usually reads both. A timeout
        // ends just this helper: ASSERT returns from the function it stands in, so the calling
        // test goes on with the failure recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->isSearching() && !view_->isCounting(); }, 10000));
    }
    // Picks the item of `box` with `data`, as a user does.
    void choose(const char* box, const QVariant& data) {
        auto* combo = child<QComboBox>(box);
        // findData() gives -1 when no item holds the value, which would leave the box with no
        // choice at all. The data must therefore match in type and value what the box stores, such
        // as the string "warning" or the number 0.
        combo->setCurrentIndex(combo->findData(data));
        // Qt sends activated() when the user picks an item, not when code sets the index, so it is
        // emitted by hand.
        emit combo->activated(combo->currentIndex());
        settle();
    }
    // Paths of the rows loaded so far, in list order. With a long history that is less than the
    // full result until the list has been scrolled to its end.
    QStringList listed() {
        QStringList paths;
        for (const auto& f : view_->model()->findings()) paths << f->path();
        return paths;
    }
    // Searches the whole widget tree by object name and type. A name that matches nothing gives
    // null, which callers use unchecked, so renaming a widget in the window means renaming it here
    // too.
    template <typename T>
    T* child(const char* name) {
        return view_->findChild<T*>(name);
    }
    // The same label carries the number of findings and, after an export, the name of the file
    // written.
    QString countText() { return child<QLabel>("resultCount")->text(); }
};

TEST_F(HistoryViewTest, SearchAndFiltersNarrowTheListAndItsCount) {
    add("/src/app/.git/hooks/pre-commit", "Git hook modified", "critical", 1000, {"Create"});
    add("/src/app/CLAUDE.md", "Claude Code instructions modified", "high", 2000);
    add("/src/lib/package-lock.json", "npm lockfile modified", "warning", 3000, {"Delete"});
    show();
    EXPECT_EQ(listed(), (QStringList{"/src/lib/package-lock.json", "/src/app/CLAUDE.md",
                                     "/src/app/.git/hooks/pre-commit"}));
    EXPECT_EQ(countText(), "3 findings");

    // Typing runs the search once it pauses.
    QTest::keyClicks(child<QLineEdit>("searchField"), "claude");
    // The list itself is polled first because the search starts only after a pause in typing;
    // settle() then covers the count, which may arrive later than the rows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == QStringList{"/src/app/CLAUDE.md"}; }, 3000));
    settle();
    EXPECT_EQ(countText(), "1 finding");
    // With "claude" still in force the warning on package-lock.json would not match, and the next
    // expectation would find an empty list.
    child<QLineEdit>("searchField")->clear();
    choose("severityFilter", QString("warning"));
    EXPECT_EQ(listed(), QStringList{"/src/lib/package-lock.json"});
    EXPECT_EQ(view_->filter().severities, QStringList{"warning"});
    // Filters add up: the one warning has the type Delete, so asking for Create as well leaves
    // nothing, although the critical finding does have Create.
    choose("eventFilter", QString("Create"));
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(countText(), "0 findings");
    EXPECT_FALSE(child<QPushButton>("exportButton")->isEnabled()) << "nothing to export";

    // The rules that have findings are offered.
    auto* rule = child<QComboBox>("ruleFilter");
    // Index 0 is the choice that names no rule and -1 means not found, so a real rule sits at 1 or
    // above. The box may be filled after the search is done, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rule->findData(QString("npm lockfile modified")) >= 1; }, 5000));
}

// A summary bubble opens the history on one folder since a time: both are shown as choices.
TEST_F(HistoryViewTest, AFilterFromOutsideShowsAsTheChoicesItMakes) {
    container_->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/src/app")));
    add("/src/app/a", "Git hook modified", "critical", 1000);
    add("/src/app/b", "Git hook modified", "critical", 5000);
    add("/src/other/c", "Git hook modified", "critical", 6000);
    FindingFilter filter;
    filter.folder = "/src/app";
    filter.from = QDateTime::fromMSecsSinceEpoch(4000, Qt::UTC);
    show(filter);
    // Each finding tests one limit: a is in the folder but at 1000, before 4000; c is late enough
    // at 6000 but in another folder; b at 5000 passes both.
    EXPECT_EQ(listed(), QStringList{"/src/app/b"});
    EXPECT_EQ(child<QComboBox>("folderFilter")->currentData().toString(), "/src/app");
    EXPECT_TRUE(child<QComboBox>("timeFilter")->currentText().startsWith("Since "))
        << child<QComboBox>("timeFilter")->currentText().toStdString();
    // Turning the filter into choices in the boxes must lose nothing: read back, it equals the one
    // passed in.
    EXPECT_EQ(view_->filter(), filter);
    // The value 0 lifts the time limit, so a from 1000 comes back. The folder choice stays in
    // force and still keeps c out.
    choose("timeFilter", 0);
    EXPECT_EQ(listed(), (QStringList{"/src/app/b", "/src/app/a"}));
}

// Thousands of findings: a page at a time as the list scrolls, every one reachable once.
TEST_F(HistoryViewTest, ScrollingLoadsEveryFindingOnceAPageAtATime) {
    // Whole-number division gives three findings the same time: i = 0, 1 and 2 all get 1000, and i
    // = 999 gets 1333. Pages can then end in the middle of a tie, where paging by time alone would
    // skip or repeat rows.
    for (int i = 0; i < 1000; ++i) add("/f/" + QString::number(i), "Git hook modified", "high", 1000 + i / 3);
    show();
    // The count covers the full result while the list holds just its first rows.
    EXPECT_EQ(countText(), "1,000 findings");
    EXPECT_LT(view_->model()->rowCount(), 1000) << "not all loaded at once";
    QListView* list = view_->listView();
    // The limit of 100 rounds makes a list that stops loading fail at the assertion below instead
    // of looping for ever.
    for (int i = 0; i < 100 && view_->model()->rowCount() < 1000; ++i) {
        list->scrollToBottom();
        QTest::qWait(50);
    }
    ASSERT_EQ(view_->model()->rowCount(), 1000);
    // A thousand rows with a thousand different paths means that none was loaded twice and none
    // left out.
    QSet<QString> seen;
    for (const QString& path : listed()) seen.insert(path);
    EXPECT_EQ(seen.size(), 1000);
    EXPECT_FALSE(view_->model()->canFetchMore({}));
}

TEST_F(HistoryViewTest, SelectedFindingIsOpenedAndAcknowledgedAndNewOnesAppear) {
    auto hook = add("/src/app/.git/hooks/pre-commit", "Git hook modified", "critical", 1000);
    auto other = add("/src/app/CLAUDE.md", "Claude Code instructions modified", "high", 2000);
    show();
    QListView* list = view_->listView();
    EXPECT_FALSE(child<QPushButton>("openButton")->isEnabled());
    // Row 1 is the older finding, the hook at 1000; the one at 2000 is above it.
    list->setCurrentIndex(view_->model()->index(1));
    ASSERT_TRUE(child<QPushButton>("acknowledgeButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>("acknowledgeButton"), Qt::LeftButton);
    // Read from the store rather than the window, and polled because the change may land after the
    // click has returned.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return container_->findings().find(hook->persistentModelID())->isAcknowledged(); }, 5000));
    EXPECT_TRUE(viewersOpened_.isEmpty());
    list->setCurrentIndex(view_->model()->index(0));
    // Enter opens the current row, and opening acknowledges, which the wait on the store below
    // confirms.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(viewersOpened_, QStringList{"/src/app/CLAUDE.md"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return container_->findings().find(other->persistentModelID())->isAcknowledged(); }, 5000));
    // A finding stored while the window is open joins the list.
    add("/src/app/new", "Git hook modified", "critical", 3000);
    // Nothing else saves here: show() ran before this finding was added.
    container_->save();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !listed().isEmpty() && listed().front() == "/src/app/new"; }, 5000));
}

// With the mouse: a click selects a row and opens nothing, so Acknowledge and Copy Path
// act on it; a double click opens it (and opening acknowledges).
TEST_F(HistoryViewTest, AClickSelectsAndADoubleClickOpens) {
    auto hook = add("/src/app/.git/hooks/pre-commit", "Git hook modified", "critical", 1000);
    auto notes = add("/src/app/CLAUDE.md", "Claude Code instructions modified", "high", 2000);
    show();
    QListView* list = view_->listView();
    // Worked out anew at each call, so a click lands on the row's present place even after the
    // list has changed.
    const auto middle = [&](int row) { return list->visualRect(view_->model()->index(row)).center(); };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle(1));
    EXPECT_EQ(list->currentIndex().row(), 1);
    ASSERT_TRUE(child<QPushButton>("copyPathButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>("copyPathButton"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "/src/app/.git/hooks/pre-commit");
    EXPECT_TRUE(QToolTip::isVisible() && QToolTip::text().contains("Path copied")) << "a copy gives a sign";
    ASSERT_TRUE(child<QPushButton>("acknowledgeButton")->isEnabled()) << "the click acknowledged nothing";
    QTest::mouseClick(child<QPushButton>("acknowledgeButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return container_->findings().find(hook->persistentModelID())->isAcknowledged(); }, 5000));
    EXPECT_TRUE(viewersOpened_.isEmpty());
    // The button acted on the selected row alone; the other finding is still new.
    EXPECT_FALSE(container_->findings().find(notes->persistentModelID())->isAcknowledged());

    // A double click as the desktop delivers it: a click, then the double click and its release.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle(0));
    EXPECT_TRUE(viewersOpened_.isEmpty());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle(0));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle(0));
    EXPECT_EQ(viewersOpened_, QStringList{"/src/app/CLAUDE.md"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return container_->findings().find(notes->persistentModelID())->isAcknowledged(); }, 5000));
    // The Open button opens the selected one too.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle(1));
    QTest::mouseClick(child<QPushButton>("openButton"), Qt::LeftButton);
    // The list grows by one path for each opening, so this also shows that the double click opened
    // its finding just once.
    EXPECT_EQ(viewersOpened_, (QStringList{"/src/app/CLAUDE.md", "/src/app/.git/hooks/pre-commit"}));
}

// The export holds exactly what the filters select, every one, newest first; a CSV cell
// never starts a formula and quotes what must be quoted.
TEST_F(HistoryViewTest, ExportWritesTheFilteredFindingsAsJsonLinesAndCsv) {
    // A comma, quotes and a line break in one path: each forces quoting in CSV, and the line break
    // must not split a line of the JSON export.
    add("/src/a,\"b\"\nc", "Git hook modified", "critical", 1000, {"Create"});
    add("/src/=HYPERLINK(\"x\")", "Git hook modified", "high", 2000, {"Edit", "Chmod"});
    add("/src/skip", "npm lockfile modified", "warning", 3000);
    // The severity is a free string, so this cell too can begin with an equals sign. Its time of
    // 800 puts it third, after 2000 and 1000.
    add("/src/odd", "Git hook modified", "=cmd|' /C calc'!A0", 800);
    // Far more findings than the window loads at first, so an export limited to the rows in the
    // list would come out short. At 500 they are older than the four above, which keeps those at
    // the head of the file.
    for (int i = 0; i < 6000; ++i) add("/bulk/" + QString::number(i), "Git hook modified", "high", 500);
    FindingFilter filter;
    filter.rule = "Git hook modified";
    show(filter);

    const QString jsonl = QString::fromStdString(dir_ / "out.jsonl");
    ASSERT_TRUE(view_->exportTo(jsonl, HistoryView::ExportFormat::JsonLines));
    QFile json(jsonl);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = json.readAll().split('\n');
    // Four findings were added by hand and one has another rule, which leaves 3 + 6000 = 6003.
    // Each line ends in a line break, so splitting gives one more, empty piece.
    ASSERT_EQ(lines.size(), 6004) << "6003 lines and the end";
    EXPECT_TRUE(lines.back().isEmpty());
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first.value("path").toString(), "/src/=HYPERLINK(\"x\")");
    EXPECT_EQ(first.value("severity").toString(), "high");
    // The lines of `corvane findings --json`: the finding line's keys first, in its order,
    // the time with its offset from UTC, whether it was acknowledged last.
    EXPECT_TRUE(
        lines[0].startsWith("{\"path\":\"/src/=HYPERLINK(\\\"x\\\")\",\"types\":[\"Edit\",\"Chmod\"],"
                            "\"rule\":\"Git hook modified\",\"severity\":\"high\",\"time\":"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(",\"acknowledged\":false}")) << lines[0].toStdString();
    const QString time = first.value("time").toString();
    // The offset must be written as digits even for UTC, as +00:00; a closing Z would not match.
    EXPECT_TRUE(
        QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)").match(time).hasMatch())
        << time.toStdString();
    // Parsed with its offset the time is 2000 again, whatever time zone the test runs in.
    EXPECT_EQ(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(), 2000);
    // The path's line break is escaped inside the JSON string, so the second line still parses as
    // a whole and gives the path back unchanged.
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("path").toString(), "/src/a,\"b\"\nc");

    const QString csvPath = QString::fromStdString(dir_ / "out.csv");
    ASSERT_TRUE(view_->exportTo(csvPath, HistoryView::ExportFormat::Csv));
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    EXPECT_TRUE(text.startsWith("time,severity,rule,path,event,types,acknowledged\r\n"));
    // An apostrophe is put before the equals sign and the cell is quoted, although it holds no
    // comma, quote or line break.
    EXPECT_TRUE(text.contains(",\"'=cmd|' /C calc'!A0\",Git hook modified,/src/odd,edited,Edit,no\r\n"))
        << "a cell that would start a formula is made text";
    EXPECT_TRUE(
        text.contains(",high,Git hook modified,\"/src/=HYPERLINK(\"\"x\"\")\",edited,Edit Chmod,no\r\n"))
        << text.left(400).toStdString();
    EXPECT_TRUE(text.contains(",critical,Git hook modified,\"/src/a,\"\"b\"\"\nc\",created,Create,no\r\n"));
    EXPECT_FALSE(text.contains("/src/skip"));
    // The header and 6003 rows. The line break inside the path is a bare \n and so adds nothing to
    // this count.
    EXPECT_EQ(text.count("\r\n"), 6004);

    // A missing folder is not created; the export reports failure through its result.
    EXPECT_FALSE(view_->exportTo(QString::fromStdString(dir_ / "no/such/folder/out.csv"),
                                 HistoryView::ExportFormat::Csv));
}

// At the window's first size every filter shows its choice whole, in English and in
// German; each has a name a screen reader says; rules are listed as a reader expects
// them (not uppercase first), by the names shown.
TEST_F(HistoryViewTest, FilterChoicesAreWholeNamedAndRulesInReadingOrder) {
    add("/r/a/package-lock.json", "npm lockfile modified", "warning", 1000);
    add("/r/a/.vscode/tasks.json", "VSCode tasks config modified", "critical", 2000);
    add("/r/a/CLAUDE.md", "Claude Code instructions modified", "high", 3000);
    add("/r/a/.git/hooks/pre-commit", "Git hook modified", "critical", 4000);
    // English comes second, so it is the language in force when the test ends; other tests here
    // compare English text.
    for (const char* language : {"de-DE", "en-US"}) {
        // Set before show(), so that the window's texts are made in this language.
        installUiLanguage({language});
        show();
        auto* rule = child<QComboBox>("ruleFilter");
        // The entry for no particular rule, then one for each of the four rules added.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rule->count() == 5; }, 5000)) << rule->count();
        QStringList shown;
        for (int i = 1; i < rule->count(); ++i) shown << rule->itemData(i).toString();
        // Only the English order is spelled out, because rules are sorted by the names shown and
        // those differ in German. A plain comparison of characters would put "VSCode" before
        // "npm".
        if (QString(language) == "en-US") {
            EXPECT_EQ(shown, (QStringList{"Claude Code instructions modified", "Git hook modified",
                                          "npm lockfile modified", "VSCode tasks config modified"}));
        }
        // The item's data keeps the rule's stored name, which the filter needs, while its text is
        // the name in the user's language.
        for (int i = 1; i < rule->count(); ++i)
            EXPECT_EQ(rule->itemText(i), ruleDisplayName(rule->itemData(i).toString()));
        for (const char* name :
             {"severityFilter", "timeFilter", "folderFilter", "ruleFilter", "eventFilter", "stateFilter"}) {
            auto* box = child<QComboBox>(name);
            EXPECT_FALSE(box->accessibleName().isEmpty()) << name;
            // The width of a scroll bar stands in for that of the arrow.
            const int arrow = box->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            // The text's room: the box less its frame and its arrow.
            const int room =
                box->width() - arrow - 2 * box->style()->pixelMetric(QStyle::PM_ComboBoxFrameWidth);
            // Folders and rules come from the store and can be of any length, so for these two
            // boxes just the first entry must fit when closed. The other boxes have fixed choices,
            // and each of those must fit.
            const bool open = QString(name) == "folderFilter" || QString(name) == "ruleFilter";
            for (int i = 0; i < (open ? 1 : box->count()); ++i) {
                EXPECT_LE(box->fontMetrics().horizontalAdvance(box->itemText(i)), room)
                    << language << " " << name << ": " << box->itemText(i).toStdString();
            }
            if (open) {
                // The open list shows the longest choice whole.
                for (int i = 0; i < box->count(); ++i)
                    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->itemText(i)),
                              box->view()->minimumWidth())
                        << name << ": " << box->itemText(i).toStdString();
            }
        }
        // show() asks for a width of 760. A larger minimum would mean the window cannot be that
        // narrow, and the widths measured above would not be those of its first size.
        EXPECT_LE(view_->minimumSizeHint().width(), 760) << language;
        // Gone before the next language is installed, so no window lives through the change.
        view_.reset();
    }
}

// Export asks the desktop's own dialog through its portal, in the home folder, offering
// both formats; the type left chosen there decides the format.
TEST_F(HistoryViewTest, ExportAsksThePortalInTheHomeFolder) {
    add("/src/app/CLAUDE.md", "Claude Code instructions modified", "high", 2000);
    corvtest::StandInPortal portal;
    ASSERT_TRUE(portal.isRegistered());
    show();
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 1; }, 5000));
    const corvtest::OpenFileCall call = portal.calls.front();
    EXPECT_EQ(call.method, "SaveFile");
    EXPECT_EQ(call.title, "Export Findings");
    EXPECT_EQ(call.options.value("current_name").toString(), "findings.jsonl");
    // The portal takes the folder as bytes ending in a zero byte, not as a string.
    EXPECT_EQ(call.options.value("current_folder").toByteArray(), QDir::homePath().toUtf8() + '\0');
    EXPECT_EQ(corvtest::StandInPortal::filterNames(call.options), (QStringList{"JSON Lines", "CSV"}));
    QTest::qWait(100);  // the reply reaches the view
    // Clicked again while the dialog is open: no second dialog.
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    // That no call comes can only be seen by giving one time to arrive.
    QTest::qWait(200);
    EXPECT_EQ(portal.calls.size(), 1);

    // The name has no extension and the one suggested ended in .jsonl, so the CSV header below can
    // come only from the type chosen in the dialog.
    const QString chosen = QString::fromStdString(dir_ / "export-without-extension");
    portal.respond(0, {QUrl::fromLocalFile(chosen).toString()}, "CSV");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(chosen); }, 5000));
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("time,severity,rule,path,event,types,acknowledged\r\n"));
    EXPECT_TRUE(countText().contains("export-without-extension")) << countText().toStdString();

    // Cancelled: nothing written, and the next click asks again.
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 2; }, 5000));
    QTest::qWait(100);
    portal.respond(1, {});
    QTest::qWait(200);
    // A third request shows that cancelling frees the button again; while a dialog is open, a
    // click is ignored.
    QTest::mouseClick(child<QPushButton>("exportButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 3; }, 5000));
}

// Show in Folder where no file manager answers on the bus: the folder goes to xdg-open
// when it has a program for folders, else the user is told where the file is.
TEST_F(HistoryViewTest, ShowInFolderSaysSoWhenNothingCanShowIt) {
    add("/src/app/.git/hooks/pre-commit", "Git hook modified", "critical", 1000);
    const std::string bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    const std::string opened = dir_ / "opened";
    // Writes a small shell program into bin and makes it executable. Calling it again with the
    // same name replaces the program, which is how the second half changes what xdg-mime answers.
    const auto script = [&](const std::string& name, const std::string& body) {
        corvtest::writeFile(bin + "/" + name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
    };
    // Writes its arguments one to a line, so the file's existence tells that xdg-open was run and
    // its content tells with what.
    script("xdg-open", "printf '%s\\n' \"$@\" > '" + opened + "'");
    const QByteArray path = qgetenv("PATH");
    // Put in front, so these programs are found before any installed ones of the same name.
    qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);
    show();
    QListView* list = view_->listView();
    list->setCurrentIndex(view_->model()->index(0));
    auto* showButton = child<QPushButton>("showInFolderButton");

    script("xdg-mime", "exit 0");  // no program for folders
    // Tooltips are shared by the whole application, so one left from before would be taken for the
    // answer to this click.
    QToolTip::hideText();
    QTest::mouseClick(showButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QToolTip::isVisible() && QToolTip::text().contains("No file manager could show it"); },
        5000));
    EXPECT_TRUE(QToolTip::text().contains("/src/app/.git/hooks")) << QToolTip::text().toStdString();
    // With no program for folders, xdg-open is not even tried.
    EXPECT_FALSE(std::filesystem::exists(opened));

    // Naming a desktop entry counts as having a program for folders, so this time the folder is
    // handed on.
    script("xdg-mime", "echo pcmanfm.desktop");
    QToolTip::hideText();
    QTest::mouseClick(showButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(opened); }, 5000));
    // Time for a tooltip to appear if one were coming, and for the script to finish: the shell
    // creates the file before printf writes to it.
    QTest::qWait(200);
    EXPECT_FALSE(QToolTip::isVisible());
    // Restored before the next ASSERT, which would leave the test at once and pass the changed
    // PATH on to later ones.
    qputenv("PATH", path);
    QFile folder(QString::fromStdString(opened));
    ASSERT_TRUE(folder.open(QIODevice::ReadOnly));
    // One line means one argument.
    EXPECT_EQ(folder.readAll(), "/src/app/.git/hooks\n") << "the folder, never the file";
}

}  // namespace
}  // namespace corvane

// The store on real SQLite files in temp directories.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <filesystem>

#include "app/corvane_app.h"
#include "child_process.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Opens the store, or records a failure with the reason. The result of create holds either the
// container, at index 0, or an error text. ADD_FAILURE does not end the test, so the caller gets a
// null pointer in that case and has to assert on it before use if it wants to stop there.
std::unique_ptr<ModelContainer> open(const QString& path) {
    auto created = ModelContainer::create(path);
    if (auto* error = std::get_if<QString>(&created)) ADD_FAILURE() << error->toStdString();
    return created.index() == 0 ? std::move(std::get<0>(created)) : nullptr;
}

// Runs `statement` on the file with a connection of its own, as a later run of the
// application (or an older one) would; returns the first column of the first row.
QVariant onDisk(const QString& path, const QString& statement) {
    // A fresh name keeps this connection apart from the container's own: Qt replaces an existing
    // connection when its name is added a second time.
    const QString name = QUuid::createUuid().toString();
    QVariant value;
    {
        // The inner block destroys the query and the database handle before removeDatabase is
        // called below; Qt warns about a connection that is removed while still in use, and its
        // queries stop working.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        if (query.exec(statement) && query.next()) value = query.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// Counts the rows as another connection sees them, which leaves out what is staged but not
// committed. A statement that fails, for instance on a missing table, leaves the value invalid and
// gives -1, so it cannot be mistaken for an empty table, which gives 0.
qint64 countOnDisk(const QString& path, const QString& table) {
    const QVariant count = onDisk(path, "SELECT COUNT(*) FROM " + table);
    return count.isValid() ? count.toLongLong() : -1;
}

// Builds a finding from defaults, so that a test spells out just what it is about. A time of 0
// means the current time and not the epoch; tests that check an order pass small values such as
// 1000 and 2000 milliseconds.
FindingRef finding(const QString& path, const QString& rule = "Git hook modified",
                   const QString& severity = "critical", qint64 msecs = 0,
                   const QStringList& types = {"Create", "Edit"}) {
    return std::make_shared<Finding>(
        path, rule, severity, types,
        msecs ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : QDateTime::currentDateTimeUtc());
}

// Keeps the order of the findings, since the tests compare it too. A missing result and an empty
// one both become an empty list, so a test that must tell them apart checks the optional itself
// first.
QStringList pathsOf(const std::optional<std::vector<FindingRef>>& found) {
    QStringList paths;
    if (found) {
        for (const auto& f : *found) paths << f->path();
    }
    return paths;
}

// Gives a test a temporary directory of its own, with the store in a subfolder that is not created
// here: tests that write the file by hand make the folder first, the others leave that to the
// container. dir_ has to stay declared before path_, because the initializer of path_ reads it.
class ModelStoreTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    QString path_ = QString::fromStdString(dir_ / "data/default.store");
};

TEST_F(ModelStoreTest, SavedRecordsSurviveReopening) {
    {
        auto container = open(path_);
        container->directories().add(
            std::make_shared<Directory>(QUrl::fromLocalFile("/home/dev/R&D caf\u00e9")));
        auto acknowledged = finding("/r/.git/hooks/post-merge", "Git hook modified", "high", 1000);
        acknowledged->setAcknowledged(true);
        container->findings().add(acknowledged);
        container->findings().add(finding("/r/.git/hooks/pre-commit", "Git hook modified", "critical", 2000));
        ASSERT_TRUE(container->save());
    }
    // The block above has closed the first container, so the records read from here on come from
    // the file and not from its memory.
    auto container = open(path_);
    const auto& directories = container->directories().records();
    ASSERT_EQ(directories.size(), 1u);
    const Directory& d = *directories.front();
    EXPECT_EQ(d.path(), QString("/home/dev/R&D caf\u00e9"));
    // A directory made from a URL alone watches new files and has its other three marks off; these
    // defaults have to come back from the store unchanged.
    EXPECT_TRUE(d.watchNewFiles());
    EXPECT_FALSE(d.watchNewDirectories() || d.isRepository() || d.isPromptFolder());
    // Newest first: the time 2000 puts pre-commit at the front, and the acknowledged post-merge
    // with 1000 is at the back.
    const auto findings = container->findings().newest(10);
    ASSERT_TRUE(findings && findings->size() == 2);
    EXPECT_EQ(findings->front()->path(), "/r/.git/hooks/pre-commit");
    EXPECT_EQ(findings->front()->eventTypes(), (QStringList{"Create", "Edit"}));
    EXPECT_EQ(findings->front()->severity(), "critical");
    EXPECT_FALSE(findings->front()->isAcknowledged());
    EXPECT_TRUE(findings->back()->isAcknowledged());
}

TEST_F(ModelStoreTest, StagedChangesAreSavedByThemselvesSoonAndAtClose) {
    {
        auto container = open(path_);
        container->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/src")));
        // Still 0, because add merely stages the record. Nothing calls save here, so the row that
        // turns up during the wait was written by the container on its own while qWaitFor ran the
        // event loop.
        EXPECT_EQ(countOnDisk(path_, "Directory"), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return countOnDisk(path_, "Directory") == 1; }, 5000));
        // Staged right before the closing brace, with no save and no event loop in between, so the
        // row counted below depends on the container saving as it is destroyed.
        container->findings().add(finding("/a"));
    }
    EXPECT_EQ(countOnDisk(path_, "Finding"), 1) << "what was staged is saved when the container closes";
}

// Each store says when its table changed, once per save, and only for its own table.
TEST_F(ModelStoreTest, StoresSignalTheirOwnSavedChangesOncePerSave) {
    auto container = open(path_);
    QSignalSpy findingChanges(&container->findings(), &FindingStore::changed);
    QSignalSpy directoryChanges(&container->directories(), &DirectoryStore::changed);
    for (int i = 0; i < 3; ++i) container->findings().add(finding("/f" + QString::number(i)));
    ASSERT_TRUE(container->save());
    // Three findings staged and saved together give one signal, not three. The same count is
    // checked again after a directory is saved, which shows that a save does not signal a table it
    // left alone.
    EXPECT_EQ(findingChanges.count(), 1);
    EXPECT_EQ(directoryChanges.count(), 0);
    auto directory = std::make_shared<Directory>(QUrl::fromLocalFile("/src"));
    container->directories().add(directory);
    ASSERT_TRUE(container->save());
    EXPECT_EQ(directoryChanges.count(), 1);
    EXPECT_EQ(container->directories().records().size(), 1u);
    EXPECT_EQ(findingChanges.count(), 1);
    // The store shares the object handed to add, so the pointer kept here knows the identity its
    // record was given and can name the row to remove.
    container->directories().remove(directory->persistentModelID());
    ASSERT_TRUE(container->save());
    EXPECT_TRUE(container->directories().records().empty());
    EXPECT_EQ(countOnDisk(path_, "Directory"), 0);
}

// Every filter of the history, alone and together, against one small store; pages follow
// one another without a gap or a repeat, however many findings share a time.
TEST_F(ModelStoreTest, SearchSelectsByEachFilterAndPagesWithoutGapsOrRepeats) {
    auto container = open(path_);
    FindingStore& store = container->findings();
    const auto add = [&](const QString& path, const QString& rule, const QString& severity, qint64 at,
                         const QStringList& types, bool acknowledged = false) {
        auto f = finding(path, rule, severity, at, types);
        f->setAcknowledged(acknowledged);
        store.add(f);
    };
    // The times rise from 1000 to 5000, so the expected lists, newest first, run in the reverse
    // order of these calls. The folder app2 begins with the same letters as app, which catches a
    // folder filter that compares prefixes without regard to the slash.
    add("/home/dev/app/.git/hooks/pre-commit", "Git hook modified", "critical", 1000, {"Create"});
    add("/home/dev/app/CLAUDE.md", "Claude Code instructions modified", "high", 2000, {"Edit"}, true);
    add("/home/dev/app2/CLAUDE.md", "Claude Code instructions modified", "high", 3000, {"Delete"});
    add("/home/dev/lib/package-lock.json", "npm lockfile modified", "warning", 4000, {"Rename", "Edit"},
        true);
    // Percent and underscore are wildcards in an SQL LIKE pattern, and a backslash is a common
    // escape character for them; this path holds all three, so a search for them has something to
    // find.
    add("/home/dev/lib/100%_real\\path", "npm lockfile modified", "warning", 5000, {"Chmod"});
    ASSERT_TRUE(container->save());

    struct Case {
        const char* name;
        FindingFilter filter;
        QStringList expected;  // newest first
    };
    // Starts from a default filter and applies one change, so fields the lambda leaves alone do
    // not restrict the result.
    const auto with = [](auto change) {
        FindingFilter f;
        change(f);
        return f;
    };
    // The empty results matter as much as the hits. As a wildcard, the underscore in "e_c" would
    // match the space in "Claude Code", letter case being ignored, and find two records. The quote
    // text would match everything if it could end the string it is placed in.
    const Case cases[] = {
        {"nothing",
         {},
         {"/home/dev/lib/100%_real\\path", "/home/dev/lib/package-lock.json", "/home/dev/app2/CLAUDE.md",
          "/home/dev/app/CLAUDE.md", "/home/dev/app/.git/hooks/pre-commit"}},
        {"text in the path, any case",
         with([](auto& f) { f.text = "claude.MD"; }),
         {"/home/dev/app2/CLAUDE.md", "/home/dev/app/CLAUDE.md"}},
        {"text in the rule",
         with([](auto& f) { f.text = "hook mod"; }),
         {"/home/dev/app/.git/hooks/pre-commit"}},
        {"percent is literal", with([](auto& f) { f.text = "100%_"; }), {"/home/dev/lib/100%_real\\path"}},
        {"underscore is literal", with([](auto& f) { f.text = "e_c"; }), {}},
        {"backslash is literal", with([](auto& f) { f.text = "real\\"; }), {"/home/dev/lib/100%_real\\path"}},
        {"quote cannot end the text", with([](auto& f) { f.text = "' OR 1=1 --"; }), {}},
        {"severities",
         with([](auto& f) {
             // Several severities are alternatives: a finding with either one is selected, and the
             // two "high" ones drop out.
             f.severities = {"critical", "warning"};
         }),
         {"/home/dev/lib/100%_real\\path", "/home/dev/lib/package-lock.json",
          "/home/dev/app/.git/hooks/pre-commit"}},
        {"folder and below, not its namesakes",
         with([](auto& f) { f.folder = "/home/dev/app"; }),
         {"/home/dev/app/CLAUDE.md", "/home/dev/app/.git/hooks/pre-commit"}},
        {"folder with a slash at its end",
         with([](auto& f) { f.folder = "/home/dev/app/"; }),
         {"/home/dev/app/CLAUDE.md", "/home/dev/app/.git/hooks/pre-commit"}},
        {"rule",
         with([](auto& f) { f.rule = "npm lockfile modified"; }),
         {"/home/dev/lib/100%_real\\path", "/home/dev/lib/package-lock.json"}},
        {"event among several",
         with([](auto& f) { f.eventType = "Edit"; }),
         {"/home/dev/lib/package-lock.json", "/home/dev/app/CLAUDE.md"}},
        {"new",
         with([](auto& f) { f.state = FindingFilter::State::New; }),
         {"/home/dev/lib/100%_real\\path", "/home/dev/app2/CLAUDE.md",
          "/home/dev/app/.git/hooks/pre-commit"}},
        {"acknowledged",
         with([](auto& f) { f.state = FindingFilter::State::Acknowledged; }),
         {"/home/dev/lib/package-lock.json", "/home/dev/app/CLAUDE.md"}},
        {"time range, both ends included",
         with([](auto& f) {
             // The bounds are the exact times of the second and fourth records, so both must be
             // included, while 1000 and 5000 fall outside.
             f.from = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
             f.to = QDateTime::fromMSecsSinceEpoch(4000, Qt::UTC);
         }),
         {"/home/dev/lib/package-lock.json", "/home/dev/app2/CLAUDE.md", "/home/dev/app/CLAUDE.md"}},
        {"together",
         with([](auto& f) {
             // The filters narrow one another: "claude" leaves two findings, the New state drops
             // the acknowledged one, and the one that remains is "high" as asked.
             f.text = "claude";
             f.state = FindingFilter::State::New;
             f.severities = {"high"};
         }),
         {"/home/dev/app2/CLAUDE.md"}},
    };
    // The limit of 100 is far above the five records, so the search returns its whole result and
    // count has to give the same number for the same filter.
    for (const Case& c : cases) {
        EXPECT_EQ(pathsOf(store.search(c.filter, 100)), c.expected) << c.name;
        EXPECT_EQ(store.count(c.filter), c.expected.size()) << c.name;
    }

    // Pages of two over findings that share their times.
    for (int i = 0; i < 7; ++i)
        store.add(finding("/same/" + QString::number(i), "Git hook modified", "high", 9000));
    ASSERT_TRUE(container->save());
    QStringList paged;
    std::optional<FindingCursor> after;
    // The cursor is taken from the last finding of a page. Seven findings share the time 9000,
    // more than a page holds, so a cursor that knew the time alone would skip or repeat some. The
    // twelve findings fill six pages of two; the seventh is empty, and being shorter than two it
    // ends the loop.
    for (;;) {
        const auto page = store.search({}, 2, after);
        ASSERT_TRUE(page);
        paged << pathsOf(page);
        if (page->size() < 2) break;
        after = cursorAfter(*page->back());
    }
    // One large page is the reference: the small pages joined together must give the same findings
    // in the same order.
    EXPECT_EQ(paged, pathsOf(store.search({}, 100)));
    EXPECT_EQ(paged.size(), 12);
}

// New alerts, the tray's count of them, acknowledging one or all, and the rule names.
TEST_F(ModelStoreTest, NewAlertsAreCountedUntilAcknowledged) {
    auto container = open(path_);
    FindingStore& store = container->findings();
    EXPECT_EQ(store.attention(), FindingStore::Attention{});
    auto high = finding("/h", "Claude Code instructions modified", "high", 1000);
    auto critical = finding("/c", "Git hook modified", "critical", 2000);
    store.add(high);
    store.add(critical);
    store.add(finding("/w", "npm lockfile modified", "warning", 3000));
    ASSERT_TRUE(container->save());
    // The warning is stored but is not an alert, so two of the three findings count. The second
    // value is the highest severity among them.
    EXPECT_EQ(store.attention(), (FindingStore::Attention{2, Severity::Critical}));
    EXPECT_EQ(pathsOf(store.newAlerts(10)), (QStringList{"/c", "/h"}));
    EXPECT_EQ(store.ruleNames(), (QStringList{"Claude Code instructions modified", "Git hook modified",
                                              "npm lockfile modified"}));
    store.acknowledge({critical->persistentModelID()});
    ASSERT_TRUE(container->save());
    // With the critical finding acknowledged, the count falls to 1 and the severity to that of the
    // alert that remains.
    EXPECT_EQ(store.attention(), (FindingStore::Attention{1, Severity::High}));
    EXPECT_TRUE(store.find(critical->persistentModelID())->isAcknowledged());
    EXPECT_EQ(pathsOf(store.newAlerts(10)), QStringList{"/h"});
    // Acknowledging all takes in what is staged but not yet saved.
    store.add(finding("/c2", "Git hook modified", "critical", 4000));
    store.acknowledgeAll();
    ASSERT_TRUE(container->save());
    EXPECT_EQ(store.attention(), FindingStore::Attention{});
    // Asks the table directly, which also covers the warning that attention does not count. The
    // row of /c2 was merely staged when acknowledgeAll ran, and must have been written as
    // acknowledged all the same.
    EXPECT_EQ(onDisk(path_, "SELECT COUNT(*) FROM Finding WHERE acknowledged = 0").toLongLong(), 0);
}

// A clear that can be undone hides what was stored from every read; what comes after
// shows; removing deletes exactly what was hidden.
TEST_F(ModelStoreTest, HiddenFindingsAreLeftOutOfEveryReadUntilRemovedOrShownAgain) {
    auto container = open(path_);
    FindingStore& store = container->findings();
    store.add(finding("/old", "Git hook modified", "critical", 1000));
    ASSERT_TRUE(container->save());
    store.hideAll();
    EXPECT_TRUE(store.hidesFindings());
    store.add(finding("/new", "Git hook modified", "critical", 2000));
    ASSERT_TRUE(container->save());
    EXPECT_EQ(pathsOf(store.newest(10)), QStringList{"/new"});
    EXPECT_EQ(pathsOf(store.newAlerts(10)), QStringList{"/new"});
    EXPECT_EQ(pathsOf(store.newestMatching("/old", "Git hook modified")), QStringList());
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(store.attention().newAlerts, 1);
    // Both findings count again, so hiding had deleted nothing. The second hideAll draws its line
    // anew and takes in /new as well, which is why removeHidden then leaves the table empty.
    store.unhide();
    EXPECT_EQ(store.count(), 2);
    store.hideAll();
    store.removeHidden();
    EXPECT_FALSE(store.hidesFindings());
    EXPECT_EQ(store.count(), 0);
    // No save is called after removeHidden, so the deletion has to reach the file without one.
    EXPECT_EQ(countOnDisk(path_, "Finding"), 0);
}

// A flood's saves do not pile up in the journal: once it passes a few megabytes a thread of
// its own copies it into the store, and the next save starts it again from nothing.
TEST_F(ModelStoreTest, TheJournalIsCopiedIntoTheStoreAsItGrows) {
    auto container = open(path_);
    // 400 characters in every path give at least 20,000 bytes of path text for each save of fifty
    // findings, so the journal passes its limit after a moderate number of saves.
    const QString padding(400, 'x');
    // Size of SQLite's write-ahead log, which lies beside the store with "-wal" added to its name.
    // A new QFileInfo is made for each call because an existing one may answer with a cached size.
    const auto wal = [&] { return QFileInfo(path_ + "-wal").size(); };
    int saves = 0;
    // The bound of 1000 saves turns a checkpoint that does not come into a failed assertion below
    // instead of an endless loop.
    while (!container->checkpointPending() && saves < 1000) {
        for (int i = 0; i < 50; ++i)
            container->findings().add(finding("/flood/" + padding + QString::number(saves * 50 + i)));
        ASSERT_TRUE(container->save());
        ++saves;
    }
    ASSERT_TRUE(container->checkpointPending())
        << "no checkpoint after " << saves << " saves, journal " << wal();
    // Taken before waiting for the checkpoint, as the size to compare with once the journal has
    // started again.
    const qint64 grown = wal();
    EXPECT_GE(grown, 4'000'000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !container->checkpointPending(); }, 20000));
    // One more save has to come before the size is compared, because it is this write that starts
    // the journal again, not the checkpoint.
    container->findings().add(finding("/after"));
    ASSERT_TRUE(container->save());
    EXPECT_LT(wal(), grown / 4) << "the journal started again";
    EXPECT_GT(QFileInfo(path_).size(), 1'000'000) << "the findings reached the store itself";
    // Fifty findings for each save of the loop plus the one added afterwards: the copying, done
    // while the container stayed open, has lost and doubled nothing.
    EXPECT_EQ(container->findings().count(), saves * 50 + 1);
}

// Path, rule, severity and event types are equal, so the identity is what keeps the two apart. A
// store that merged equal findings would count 1 here.
TEST_F(ModelStoreTest, IdenticalFindingsStayTwoRecordsWithTheirOwnIdentity) {
    auto container = open(path_);
    auto first = finding("/same");
    auto second = finding("/same");
    container->findings().add(first);
    container->findings().add(second);
    ASSERT_TRUE(container->save());
    EXPECT_NE(first->persistentModelID(), second->persistentModelID());
    EXPECT_EQ(container->findings().count(), 2);
}

// By default SQLite gives a new row the highest existing id plus one, so a table that was emptied
// would begin at 1 again, and an identity kept from a removed record could name a different one.
// Here the sole record of a table is removed and the next must still get a higher id. The id is
// read straight after add, before a save.
TEST_F(ModelStoreTest, IdentifiersAreNeverHandedOutTwice) {
    auto container = open(path_);
    auto f = finding("/x");
    container->findings().add(f);
    container->save();
    container->findings().hideAll();
    container->findings().removeHidden();
    auto g = finding("/y");
    container->findings().add(g);
    EXPECT_GT(g->persistentModelID().rowId, f->persistentModelID().rowId);
    auto d = std::make_shared<Directory>(QUrl::fromLocalFile("/a"));
    container->directories().add(d);
    container->save();
    container->directories().remove(d->persistentModelID());
    container->save();
    auto e = std::make_shared<Directory>(QUrl::fromLocalFile("/b"));
    container->directories().add(e);
    EXPECT_GT(e->persistentModelID().rowId, d->persistentModelID().rowId);
}

// A regular file stands where the store's folder would have to be, so the folder cannot be made.
// The failure comes back as a text in the result, not as a container.
TEST_F(ModelStoreTest, ContainerThatCannotBeCreatedSaysWhy) {
    corvtest::writeFile(dir_ / "not-a-folder", "x");
    auto created = ModelContainer::create(QString::fromStdString(dir_ / "not-a-folder/default.store"));
    ASSERT_TRUE(std::holds_alternative<QString>(created));
    EXPECT_FALSE(std::get<QString>(created).isEmpty());
}

// A store of the first schema is stepped forward in one transaction: every finding kept,
// each one new, the directories untouched.
TEST_F(ModelStoreTest, StoreOfTheFirstVersionIsSteppedForwardKeepingEverything) {
    // SQLite creates a missing file but not the folders above it, and no container has run yet
    // that could have made them.
    std::filesystem::create_directories(QFileInfo(path_).absolutePath().toStdString());
    const QString name = "first";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path_);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const char* statement :
             {"CREATE TABLE Metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
              "INSERT INTO Metadata VALUES ('schemaVersion', '1.0.0')",
              "CREATE TABLE Directory (id INTEGER PRIMARY KEY, url TEXT NOT NULL, watchNewFiles INTEGER NOT "
              "NULL, "
              "watchNewDirectories INTEGER NOT NULL, isRepository INTEGER NOT NULL, isPromptFolder INTEGER "
              "NOT NULL)",
              "CREATE TABLE Finding (id INTEGER PRIMARY KEY, path TEXT NOT NULL, ruleName TEXT NOT NULL, "
              "severity TEXT NOT NULL, eventTypes TEXT NOT NULL, timestamp INTEGER NOT NULL)",
              "CREATE INDEX FindingByTimestamp ON Finding (timestamp)",
              "INSERT INTO Directory VALUES (1, 'file:///src/app', 1, 0, 0, 0)",
              "INSERT INTO Finding VALUES (7, '/src/app/.git/hooks/pre-commit', 'Git hook modified', "
              "'critical', "
              "'[\"Create\"]', 1000)",
              "INSERT INTO Finding VALUES (9, '/src/app/package-lock.json', 'npm lockfile modified', "
              "'warning', "
              "'[\"Edit\"]', 2000)"}) {
            ASSERT_TRUE(query.exec(statement)) << statement;
        }
        // Finishing the query and closing the database ends this connection's hold on the file
        // before the container opens it and changes the tables.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);

    {
        auto container = open(path_);
        ASSERT_NE(container, nullptr);
        const auto all = container->findings().newest(10);
        EXPECT_EQ(pathsOf(all),
                  (QStringList{"/src/app/package-lock.json", "/src/app/.git/hooks/pre-commit"}));
        // The step keeps the ids: the row written as 7 still has that identity, and is last
        // because its time, 1000, is the older one.
        EXPECT_EQ(all->back()->persistentModelID().rowId, 7);
        // The first schema has no acknowledged column, so both rows count as new; one is critical
        // and the other a warning, which is not an alert, and that makes 1.
        EXPECT_EQ(container->findings().attention(), (FindingStore::Attention{1, Severity::Critical}));
        ASSERT_EQ(container->directories().records().size(), 1u);
        EXPECT_EQ(container->directories().records().front()->path(), "/src/app");
        auto next = finding("/src/app/x");
        container->findings().add(next);
        // One more than 9, the highest id carried over; the gap at 8 is not filled.
        EXPECT_EQ(next->persistentModelID().rowId, 10);
    }
    EXPECT_EQ(onDisk(path_, "SELECT value FROM Metadata WHERE key = 'schemaVersion'").toString(),
              ModelContainer::kSchemaVersion);
    // Two rows from the old store and the one added above, which no save call wrote: closing the
    // container did.
    EXPECT_EQ(countOnDisk(path_, "Finding"), 3);
    // Opened again, nothing is stepped twice.
    EXPECT_NE(open(path_), nullptr);
}

// A file put in place of another is shown as edited, so the event filter finds it as one.
TEST_F(ModelStoreTest, EventFilterCountsAFileInPlaceOfAnotherAsEdited) {
    auto container = open(path_);
    FindingStore& store = container->findings();
    const auto add = [&](const QString& path, qint64 at, const QStringList& types, bool replaced) {
        auto f = finding(path, "Claude Code instructions modified", "high", at, types);
        f->setReplaced(replaced);
        store.add(f);
    };
    add("/r/saved-by-rename/CLAUDE.md", 1000, {"Rename"}, true);
    add("/r/checked-out/CLAUDE.md", 2000, {"Create", "Delete", "Edit"}, true);
    add("/r/moved-in/CLAUDE.md", 3000, {"Rename"}, false);
    add("/r/new/CLAUDE.md", 4000, {"Create", "Edit"}, false);
    ASSERT_TRUE(container->save());
    // For the filter, the replaced mark adds Edit and takes away Rename and Create. The lone
    // Rename with the mark is found under Edit and not under Rename, and without the mark it is
    // the other way round. The checked-out file holds Create, Delete and Edit, and is found under
    // Edit and Delete but not under Create.
    const std::pair<QString, QStringList> cases[] = {
        {"Edit", {"/r/new/CLAUDE.md", "/r/checked-out/CLAUDE.md", "/r/saved-by-rename/CLAUDE.md"}},
        {"Rename", {"/r/moved-in/CLAUDE.md"}},
        {"Create", {"/r/new/CLAUDE.md"}},
        {"Delete", {"/r/checked-out/CLAUDE.md"}},
    };
    for (const auto& [type, expected] : cases) {
        FindingFilter filter;
        filter.eventType = type;
        EXPECT_EQ(pathsOf(store.search(filter, 100)), expected) << type.toStdString();
        EXPECT_EQ(store.count(filter), expected.size()) << type.toStdString();
    }
}

// A store of 1.1.0 gains the mark of a file put in place of another: what it kept stays
// as it was (acknowledged or not), reads as no replacement, and a new finding keeps its mark.
TEST_F(ModelStoreTest, StoreOfTheSecondVersionGainsTheReplacedMark) {
    // The tables below are those of the second schema: Finding already has its acknowledged column
    // but none for the mark. The single row is stored as acknowledged, with the last value 1.
    std::filesystem::create_directories(QFileInfo(path_).absolutePath().toStdString());
    const QString name = "second";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path_);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const char* statement :
             {"CREATE TABLE Metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
              "INSERT INTO Metadata VALUES ('schemaVersion', '1.1.0')",
              "CREATE TABLE Directory (id INTEGER PRIMARY KEY, url TEXT NOT NULL, watchNewFiles INTEGER NOT "
              "NULL, watchNewDirectories INTEGER NOT NULL, isRepository INTEGER NOT NULL, isPromptFolder "
              "INTEGER NOT NULL)",
              "CREATE TABLE Finding (id INTEGER PRIMARY KEY, path TEXT NOT NULL, ruleName TEXT NOT NULL, "
              "severity TEXT NOT NULL, eventTypes TEXT NOT NULL, timestamp INTEGER NOT NULL, acknowledged "
              "INTEGER NOT NULL DEFAULT 0)",
              "INSERT INTO Finding VALUES (3, '/src/app/CLAUDE.md', 'Claude Code instructions modified', "
              "'high', '[\"Rename\"]', 1000, 1)"}) {
            ASSERT_TRUE(query.exec(statement)) << statement;
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);

    {
        auto container = open(path_);
        ASSERT_NE(container, nullptr);
        const auto kept = container->findings().newest(10);
        ASSERT_TRUE(kept && kept->size() == 1u);
        // The acknowledged state must survive the step and not be reset to new. The mark reads as
        // false for the old row although its event is a Rename, since the step does not infer a
        // replacement from the event types.
        EXPECT_TRUE(kept->front()->isAcknowledged());
        EXPECT_FALSE(kept->front()->replaced());
        auto saved = finding("/src/app/AGENTS.md", "Codex instructions modified", "high");
        saved->setReplaced(true);
        container->findings().add(saved);
        container->save();
    }
    EXPECT_EQ(onDisk(path_, "SELECT value FROM Metadata WHERE key = 'schemaVersion'").toString(),
              ModelContainer::kSchemaVersion);
    // Opened once more so that the mark is read from the file, not from the object added above.
    auto reopened = open(path_);
    ASSERT_NE(reopened, nullptr);
    const auto all = reopened->findings().newest(10);
    ASSERT_TRUE(all && all->size() == 2u);
    // AGENTS.md was given the current time, so it comes before the old row, whose time is one
    // second after the epoch.
    EXPECT_EQ(pathsOf(all), (QStringList{"/src/app/AGENTS.md", "/src/app/CLAUDE.md"}));
    EXPECT_TRUE(all->front()->replaced());
    EXPECT_FALSE(all->back()->replaced());
}

// A store written by a newer Corvane is refused before anything in it changes: no table, no
// journal mode, no journal file.
TEST_F(ModelStoreTest, StoreOfAnotherVersionIsRefusedUntouched) {
    const QString name = "future";
    std::filesystem::create_directories(QFileInfo(path_).absolutePath().toStdString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path_);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("CREATE TABLE Metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
        ASSERT_TRUE(query.exec("INSERT INTO Metadata VALUES ('schemaVersion', '9.0.0')"));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read after the connection has closed, so that nothing of it is still to be written.
    // Comparing all bytes also catches a switch to write-ahead logging, which SQLite records in
    // the file's header, and not just changed tables.
    const QByteArray before = file.readAll();
    file.close();

    auto created = ModelContainer::create(path_);
    ASSERT_TRUE(std::holds_alternative<QString>(created));
    EXPECT_TRUE(std::get<QString>(created).contains("9.0.0"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_FALSE(QFile::exists(path_ + "-wal"));
    // A newer store must not pass for a damaged one: a damaged store is set aside and replaced by
    // a fresh one, and this one would then vanish from view although nothing is wrong with it.
    EXPECT_FALSE(storeIsDamaged(path_));
}

// A damaged store is set aside, not deleted, and a fresh one takes its place.
TEST_F(ModelStoreTest, DamagedStoreIsSetAsideAndAFreshOneUsed) {
    // 8192 bytes of one value lack the header text that an SQLite file begins with, so this cannot
    // be opened as a database.
    const std::string garbage(8192, '\x5a');
    std::filesystem::create_directories(QFileInfo(path_).absolutePath().toStdString());
    corvtest::writeFile(path_.toStdString(), garbage);
    EXPECT_TRUE(storeIsDamaged(path_));
    QString aside;
    // The new name of the damaged file is handed back through aside. It starts out empty, so the
    // assertion below shows that the file really was moved, and the comparison further down that
    // its bytes were kept.
    auto container = makeModelContainerOrExit(path_, &aside);
    ASSERT_NE(container, nullptr);
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(aside.startsWith(path_ + ".damaged-")) << aside.toStdString();
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), garbage);
    container->findings().add(finding("/after"));
    EXPECT_TRUE(container->save());
    EXPECT_FALSE(storeIsDamaged(path_));
}

// A store damaged in its findings, with no folder list beside it: the folders its own
// table still holds are read from the damaged file and come back into the new store.
TEST_F(ModelStoreTest, DamagedStoreGivesBackTheFoldersItStillHolds) {
    // The second name contains an encoded line break. It has to come back as one folder and not
    // two, which is why the URLs are compared in their fully encoded form.
    const QStringList folders{"file:///home/u/src/app", "file:///home/u/odd%0Aname"};
    {
        auto container = open(path_);
        for (const QString& url : folders)
            container->directories().add(std::make_shared<Directory>(QUrl(url)));
        // Enough findings that the last pages of the file are theirs alone.
        for (int n = 0; n < 3000; ++n) container->findings().add(finding(QString("/w/finding-%1").arg(n)));
        ASSERT_TRUE(container->save());
    }
    // The list beside the store could give the folders back too; with it removed, the damaged file
    // is the one source left.
    ASSERT_TRUE(QFile::remove(QFileInfo(path_).absolutePath() + "/folders.list"));
    {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwrites the last eight blocks of 4096 bytes, 32768 in all, without changing the
        // length of the file. The damage hits the findings at its end and leaves the table of
        // folders readable.
        ASSERT_TRUE(file.seek(file.size() - 8 * 4096));
        file.write(QByteArray(8 * 4096, '\x5a'));
    }
    ASSERT_TRUE(storeIsDamaged(path_));
    QString aside;
    // Starts at -1, so a count that was not written cannot pass for a result; both folders give 2.
    qsizetype restored = -1;
    auto container = makeModelContainerOrExit(path_, &aside, &restored);
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(restored, 2);
    QStringList urls;
    for (const DirectoryRef& directory : container->directories().records())
        urls << directory->url().toString(QUrl::FullyEncoded);
    EXPECT_EQ(urls, folders);
    // The list is kept again from now on.
    EXPECT_TRUE(QFile::exists(QFileInfo(path_).absolutePath() + "/folders.list"));
}

// The list beside the store follows every change of the folders and is the user's alone.
TEST_F(ModelStoreTest, FolderListFollowsTheFoldersWholeAndPrivate) {
    const QString list = QFileInfo(path_).absolutePath() + "/folders.list";
    auto container = open(path_);
    container->directories().add(std::make_shared<Directory>(QUrl("file:///a")));
    container->directories().add(std::make_shared<Directory>(QUrl("file:///b")));
    ASSERT_TRUE(container->save());
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole file is compared: a folder takes one line with its URL, a tab and four digits, in
    // the order the folders were added.
    EXPECT_EQ(file.readAll().toStdString(), "file:///a\t1000\nfile:///b\t1000\n");
    file.close();
    // The owner may read and write; group and others get nothing. Qt reports the rights of the
    // current user beside those of the owner, and here they are the same person, so both pairs of
    // flags are expected.
    EXPECT_EQ(QFileInfo(list).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    container->directories().remove(container->directories().records().front()->persistentModelID());
    ASSERT_TRUE(container->save());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "file:///b\t1000\n");
}

// The store file deleted while the application runs: the next save writes it anew with
// everything saved before, and nothing is lost at quit.
TEST_F(ModelStoreTest, StoreDeletedWhileOpenIsWrittenAnewAtTheNextSave) {
    {
        auto container = open(path_);
        container->findings().add(finding("/before"));
        ASSERT_TRUE(container->save());
        // Removes the store together with its write-ahead log and shared-memory file. The
        // container still has them open, and on Linux an open file lives on without a name: writes
        // through the old connection would seem to succeed and be lost when it closes.
        for (const QString& suffix : {QString(), QString("-wal"), QString("-shm")})
            QFile::remove(path_ + suffix);
        ASSERT_FALSE(QFile::exists(path_));
        container->findings().add(finding("/after"));
        ASSERT_TRUE(container->save());
        EXPECT_TRUE(QFile::exists(path_));
        // A second save after the store was written anew shows that the container goes on with the
        // new file.
        container->findings().add(finding("/last"));
        ASSERT_TRUE(container->save());
    }
    auto reopened = open(path_);
    QStringList paths = pathsOf(reopened->findings().newest(10));
    // The findings carry the current time and may share a millisecond; what counts here is that
    // the three are kept, so the order is taken out of the comparison.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"/after", "/before", "/last"}));
    EXPECT_FALSE(storeIsDamaged(path_));
}

// A child process saves findings in a burst and reports its progress on standard output. Once it
// has announced 200 it is ended with SIGKILL, which a process cannot catch, so no destructor runs
// and no last save is made. The file must still be sound and hold what was announced.
TEST_F(ModelStoreTest, StoreSurvivesAKillInTheMiddleOfABurst) {
    corvtest::ChildProcess writer({STORE_WRITER_PATH, path_.toStdString()});
    ASSERT_TRUE(writer.waitStdoutContains("saved 200\n", 30s)) << writer.stderrText();
    writer.signal(SIGKILL);
    // Waits until the child is really gone, so that it neither writes to the file nor holds a lock
    // on it while the checks run.
    writer.wait();
    const QString name = "integrity";
    {
        // A plain connection looks at the file before a container does, so the check is not
        // affected by what a container does on opening. SQLite itself recovers the committed part
        // of the journal when it first reads the store.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path_);
        ASSERT_TRUE(db.open());
        QSqlQuery check(db);
        ASSERT_TRUE(check.exec("PRAGMA integrity_check") && check.next());
        EXPECT_EQ(check.value(0).toString(), "ok");
    }
    QSqlDatabase::removeDatabase(name);
    auto container = open(path_);
    // The limit is far above 200 so that the result is not cut short. The writer may save more
    // between its message and the signal, hence a lower bound below and not an exact count.
    const auto findings = container->findings().newest(1'000'000);
    ASSERT_TRUE(findings);
    // Every save the writer announced is there, and no record is partial.
    EXPECT_GE(findings->size(), 200u);
    for (const auto& f : *findings) {
        EXPECT_TRUE(f->path().startsWith("/burst/"));
        EXPECT_EQ(f->eventTypes(), (QStringList{"Create", "Edit"}));
    }
}

}  // namespace
}  // namespace corvane

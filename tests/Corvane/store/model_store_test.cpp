// The store on real SQLite files in temp directories.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <filesystem>

#include "app/corvane_app.h"
#include "child_process.h"
#include "store/live_query.h"
#include "store/model_context.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ModelContainer> open(const QString& path) {
    auto created = ModelContainer::create(appSchema(), path);
    if (auto* error = std::get_if<QString>(&created)) ADD_FAILURE() << error->toStdString();
    return created.index() == 0 ? std::move(std::get<0>(created)) : nullptr;
}

// Reads the file with a connection of its own, as a later run of the application would.
qint64 countOnDisk(const QString& path, const QString& table) {
    const QString name = QUuid::createUuid().toString();
    qint64 count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        if (query.exec("SELECT COUNT(*) FROM " + table) && query.next()) count = query.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

FindingRef finding(const QString& path, const QString& rule = "Git hook modified", const QString& severity = "critical",
                   qint64 msecs = 0) {
    return std::make_shared<Finding>(path, rule, severity, QStringList{"Create", "Edit"},
                                     msecs ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : QDateTime::currentDateTimeUtc());
}

class ModelStoreTest : public ::testing::Test {
protected:
    corvtest::TempDir dir_;
    QString path_ = QString::fromStdString(dir_ / "data/default.store");
};

TEST_F(ModelStoreTest, SavedRecordsSurviveReopening) {
    {
        auto container = open(path_);
        auto& context = container->mainContext();
        context.insert(std::make_shared<Directory>(QUrl::fromLocalFile("/home/dev/R&D caf\u00e9")));
        context.insert(finding("/r/.git/hooks/pre-commit"));
        ASSERT_TRUE(context.save());
    }
    auto container = open(path_);
    const auto directories = container->mainContext().fetch<Directory>();
    ASSERT_TRUE(directories && directories->size() == 1);
    const Directory& d = *directories->front();
    EXPECT_EQ(d.path(), QString("/home/dev/R&D caf\u00e9"));
    EXPECT_TRUE(d.watchNewFiles());
    EXPECT_FALSE(d.watchNewDirectories() || d.isRepository() || d.isPromptFolder());
    const auto findings = container->mainContext().fetch<Finding>();
    ASSERT_TRUE(findings && findings->size() == 1);
    EXPECT_EQ(findings->front()->eventTypes(), (QStringList{"Create", "Edit"}));
    EXPECT_EQ(findings->front()->severity(), "critical");
}

TEST_F(ModelStoreTest, MainContextSavesByItselfSoon) {
    auto container = open(path_);
    container->mainContext().insert(std::make_shared<Directory>(QUrl::fromLocalFile("/src")));
    EXPECT_EQ(countOnDisk(path_, "Directory"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return countOnDisk(path_, "Directory") == 1; }, 5000));
}

TEST_F(ModelStoreTest, UnsavedMainContextChangesReachTheDiskWhenTheContainerCloses) {
    {
        auto container = open(path_);
        container->mainContext().insert(finding("/a"));
    }
    EXPECT_EQ(countOnDisk(path_, "Finding"), 1);
}

TEST_F(ModelStoreTest, FreshContextDeletionEmptiesTheMainContextsLiveQuery) {
    auto container = open(path_);
    LiveQuery<Finding> query(*container, {{}, QString("timestamp"), 100});
    int changes = 0;
    QObject::connect(&query, &LiveQueryBase::changed, [&] { ++changes; });
    for (int i = 0; i < 3; ++i) container->mainContext().insert(finding("/f" + QString::number(i)));
    ASSERT_TRUE(container->mainContext().save());
    ASSERT_TRUE(QTest::qWaitFor([&] { return query.records().size() == 3; }, 5000));
    EXPECT_EQ(changes, 1) << "one refresh for one save";

    auto fresh = container->makeContext();
    const auto all = fresh->fetch<Finding>();
    ASSERT_TRUE(all);
    for (const auto& f : *all) fresh->remove(f);
    ASSERT_TRUE(fresh->save());
    EXPECT_TRUE(QTest::qWaitFor([&] { return query.records().empty(); }, 5000));
    EXPECT_EQ(countOnDisk(path_, "Finding"), 0);
}

TEST_F(ModelStoreTest, FetchesWithPredicateReverseSortAndLimit) {
    auto container = open(path_);
    auto& context = container->mainContext();
    context.insert(finding("/a", "Git hook modified", "critical", 1000));
    context.insert(finding("/a", "Git hook modified", "critical", 3000));
    context.insert(finding("/a", "Other rule", "high", 4000));
    context.insert(finding("/b", "Git hook modified", "critical", 5000));
    context.insert(finding("/a", "Git hook modified", "critical", 2000));
    ASSERT_TRUE(context.save());
    auto fresh = container->makeContext();
    FetchDescriptor<Finding> newest{{{"path", "/a"}, {"ruleName", "Git hook modified"}}, QString("timestamp"), 1};
    const auto found = fresh->fetch<Finding>(newest);
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ(found->front()->timestamp().toMSecsSinceEpoch(), 3000);
    EXPECT_EQ(fresh->fetchCount<Finding>(), 5);
    EXPECT_EQ(fresh->fetchCount<Finding>({{{"path", "/a"}}, {}, {}}), 4);
    EXPECT_EQ(fresh->fetchCount<Finding>({{}, {}, 2}), 2);
    // A predicate on an unknown field is an error, never part of a statement.
    QString error;
    EXPECT_FALSE(fresh->fetch<Finding>({{{"path = path OR 1", "x"}}, {}, {}}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ModelStoreTest, IdenticalFindingsStayTwoRecordsWithTheirOwnIdentity) {
    auto container = open(path_);
    auto first = finding("/same");
    auto second = finding("/same");
    container->mainContext().insert(first);
    container->mainContext().insert(second);
    ASSERT_TRUE(container->mainContext().save());
    EXPECT_NE(first->persistentModelID(), second->persistentModelID());
    EXPECT_EQ(container->makeContext()->fetchCount<Finding>(), 2);
    QHash<PersistentIdentifier, int> byId{{first->persistentModelID(), 1}, {second->persistentModelID(), 2}};
    EXPECT_EQ(byId.size(), 2);
}

TEST_F(ModelStoreTest, IdentifiersAreNeverHandedOutTwice) {
    PersistentIdentifier deleted;
    {
        auto container = open(path_);
        auto f = finding("/x");
        container->mainContext().insert(f);
        container->mainContext().save();
        deleted = f->persistentModelID();
        container->mainContext().remove(f);
        container->mainContext().save();
        auto g = finding("/y");
        container->mainContext().insert(g);
        EXPECT_NE(g->persistentModelID(), deleted);
    }
}

TEST_F(ModelStoreTest, ContainerThatCannotBeCreatedSaysWhy) {
    corvtest::writeFile(dir_ / "not-a-folder", "x");
    auto created = ModelContainer::create(appSchema(), QString::fromStdString(dir_ / "not-a-folder/default.store"));
    ASSERT_TRUE(std::holds_alternative<QString>(created));
    EXPECT_FALSE(std::get<QString>(created).isEmpty());

    { open(path_); }
    auto other = ModelContainer::create(Schema{{"Directory", "Finding"}, "2.0.0"}, path_);
    ASSERT_TRUE(std::holds_alternative<QString>(other));
    EXPECT_TRUE(std::get<QString>(other).contains("1.0.0"));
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
    const QByteArray before = file.readAll();
    file.close();

    auto created = ModelContainer::create(appSchema(), path_);
    ASSERT_TRUE(std::holds_alternative<QString>(created));
    EXPECT_TRUE(std::get<QString>(created).contains("9.0.0"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_FALSE(QFile::exists(path_ + "-wal"));
    EXPECT_FALSE(storeIsDamaged(path_));
}

// A damaged store is set aside, not deleted, and a fresh one takes its place.
TEST_F(ModelStoreTest, DamagedStoreIsSetAsideAndAFreshOneUsed) {
    const std::string garbage(8192, '\x5a');
    std::filesystem::create_directories(QFileInfo(path_).absolutePath().toStdString());
    corvtest::writeFile(path_.toStdString(), garbage);
    EXPECT_TRUE(storeIsDamaged(path_));
    QString aside;
    auto container = makeModelContainerOrExit(path_, &aside);
    ASSERT_NE(container, nullptr);
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(aside.startsWith(path_ + ".damaged-")) << aside.toStdString();
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), garbage);
    container->mainContext().insert(finding("/after"));
    EXPECT_TRUE(container->mainContext().save());
    EXPECT_FALSE(storeIsDamaged(path_));
}

// The store file deleted while the application runs: the next save writes it anew with
// everything saved before, and nothing is lost at quit.
TEST_F(ModelStoreTest, StoreDeletedWhileOpenIsWrittenAnewAtTheNextSave) {
    {
        auto container = open(path_);
        container->mainContext().insert(finding("/before"));
        ASSERT_TRUE(container->mainContext().save());
        for (const QString& suffix : {QString(), QString("-wal"), QString("-shm")}) QFile::remove(path_ + suffix);
        ASSERT_FALSE(QFile::exists(path_));
        container->mainContext().insert(finding("/after"));
        ASSERT_TRUE(container->mainContext().save());
        EXPECT_TRUE(QFile::exists(path_));
        container->mainContext().insert(finding("/last"));
        ASSERT_TRUE(container->mainContext().save());
    }
    auto reopened = open(path_);
    const auto all = reopened->mainContext().fetch<Finding>();
    ASSERT_TRUE(all);
    QStringList paths;
    for (const auto& f : *all) paths << f->path();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"/after", "/before", "/last"}));
    EXPECT_FALSE(storeIsDamaged(path_));
}

TEST_F(ModelStoreTest, StoreSurvivesAKillInTheMiddleOfABurst) {
    corvtest::ChildProcess writer({STORE_WRITER_PATH, path_.toStdString()});
    ASSERT_TRUE(writer.waitStdoutContains("saved 200\n", 30s)) << writer.stderrText();
    writer.signal(SIGKILL);
    writer.wait();
    const QString name = "integrity";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path_);
        ASSERT_TRUE(db.open());
        QSqlQuery check(db);
        ASSERT_TRUE(check.exec("PRAGMA integrity_check") && check.next());
        EXPECT_EQ(check.value(0).toString(), "ok");
    }
    QSqlDatabase::removeDatabase(name);
    auto container = open(path_);
    const auto findings = container->mainContext().fetch<Finding>();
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

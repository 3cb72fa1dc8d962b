// The findings log: its line, its rotation as a log shipper following the file by name
// sees it, and where it goes on after a crash.

#include "platform/findings_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "app/corvane_app.h"
#include "app/findings_logger.h"
#include "log_follower.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The path carries the identifier, so a line in the log can be traced back to its sample.
LoggedFinding sample(qint64 id) {
    return {id,
            "/home/dev/src/app/.git/hooks/hook-" + QString::number(id),
            {"Create"},
            "Git hook modified",
            "critical",
            QDateTime::currentDateTime(),
            "/home/dev/src"};
}

// Both ends are included: samples(3, 7) gives five findings.
std::vector<LoggedFinding> samples(qint64 from, qint64 through) {
    std::vector<LoggedFinding> out;
    for (qint64 id = from; id <= through; ++id) out.push_back(sample(id));
    return out;
}

// Counts the lines for each identifier: a lost finding has no entry, a repeated one a count above
// 1. A line that is not whole JSON parses to an empty object and is passed over, so a caller that
// wants to notice such lines compares the number of lines with the size of the map.
std::map<qint64, int> idsIn(const std::vector<std::string>& lines) {
    std::map<qint64, int> ids;
    for (const std::string& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (object.contains("id")) ++ids[object.value("id").toInteger()];
    }
    return ids;
}

// The order of the keys is checked on the raw text, because a QJsonObject does not keep it. The
// values are checked on the parsed object, which also shows that the escapes lead back to the same
// path.
TEST(FindingsLogTest, LineIsTheFindingLineThenWhenWhereAndWho) {
    // The path gathers what has to be escaped (angle brackets, an ampersand, quotes, a line
    // separator and a line feed), along with an accented letter that stays plain UTF-8.
    LoggedFinding finding{42,
                          QString::fromUtf8("/home/dev/src/a<b>&\"c\"/caf\u00e9\u2028\n.txt"),
                          {"Create", "Edit"},
                          "Git hook modified",
                          "critical",
                          QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC),
                          "/home/dev/src"};
    const QByteArray line = findingLogLine(finding, "box", "dev");
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1) << "a line feed in a name is escaped";
    EXPECT_TRUE(
        // Escaped as corvd's finding line is, line separators too.
        line.startsWith(
            "{\"path\":\"/home/dev/src/a\\u003cb\\u003e\\u0026\\\"c\\\"/caf\xC3\xA9\\u2028\\n.txt\","
            "\"types\":[\"Create\",\"Edit\"],\"rule\":\"Git hook modified\","
            "\"severity\":\"critical\",\"time\":\""))
        << line.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(object.value("path").toString(), finding.path);
    EXPECT_EQ(object.value("host").toString(), "box");
    EXPECT_EQ(object.value("user").toString(), "dev");
    EXPECT_EQ(object.value("folder").toString(), "/home/dev/src");
    EXPECT_EQ(object.value("id").toInteger(), 42);
    // RFC 3339 with milliseconds and an explicit offset, naming the same instant.
    const QString time = object.value("time").toString();
    // The digits of the offset are left open and the instant is compared instead, so the test does
    // not depend on the time zone of the machine. A bare Z for UTC would not match.
    EXPECT_TRUE(
        QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123[+-]\d\d:\d\d$)").match(time).hasMatch())
        << time.toStdString();
    EXPECT_EQ(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(), 1'765'000'000'123);
    // When the flag is false the key is left out, not written as false.
    EXPECT_FALSE(object.contains("replaced"));

    // A file put in place of a known one says so right after the finding line's own keys.
    finding.replaced = true;
    EXPECT_TRUE(findingLogLine(finding, "box", "dev")
                    .contains("\"severity\":\"critical\",\"replaced\":true,\"time\":"));
}

TEST(FindingsLogTest, FollowerByNameReadsEveryLineOnceAcrossRotations) {
    corvtest::TempDir dir;
    const std::string path = dir / "state/corvane/findings.jsonl";
    corvtest::LogFollower follower(path);
    // A file may grow to 2048 bytes, so the log rotates many times here, and with 1000 files
    // allowed no finding is dropped for age before the checks below.
    FindingsLog log(QString::fromStdString(path), "box", "dev", {2048, 1000, 0});
    qint64 next = 1;
    for (int round = 0; round < 60; ++round) {
        // Batches run from 1 to 7 findings and start over, so a file fills up at varying points of
        // a batch. Sixty rounds make 234 findings: eight full turns of 28, then 1 + 2 + 3 + 4.
        const qint64 count = 1 + round % 7;
        ASSERT_TRUE(log.append(samples(next, next + count - 1)));
        // This is the identifier of the next finding to append, so next - 1 findings have been
        // handed over so far.
        next += count;
        follower.poll();
    }
    follower.poll();
    const auto ids = idsIn(follower.lines);
    // Identifiers run from 1 without a gap, so next - 1 different ones, each counted once, mean
    // that nothing was lost or repeated.
    ASSERT_EQ(static_cast<qint64>(ids.size()), next - 1);
    for (const auto& [id, times] : ids) EXPECT_EQ(times, 1) << "finding " << id;
    EXPECT_EQ(follower.lines.size(), ids.size()) << "every line is whole JSON";
    EXPECT_TRUE(fs::exists(path + ".1"));
    // The limit and the mode hold for the renamed files as well as the live one. All permission
    // bits are compared, so a single extra one for group or others fails.
    for (const auto& file : fs::directory_iterator(dir / "state/corvane")) {
        EXPECT_LE(fs::file_size(file), 2048u) << file.path();
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << file.path();
    }
    EXPECT_EQ(log.lastId(), next - 1);
}

TEST(FindingsLogTest, LastIdOfALongFileIsItsLastLines) {
    corvtest::TempDir dir;
    const std::string path = dir / "findings.jsonl";
    {
        // The block ends this writer before the next one opens the file, so the identifier below
        // has to come from the file and not from memory.
        FindingsLog log(QString::fromStdString(path), "box", "dev");
        ASSERT_TRUE(log.append(samples(1, 600)));
    }
    // Makes sure the file is a long one, as the test would show little if 600 lines came to only a
    // few kilobytes.
    EXPECT_GT(fs::file_size(path), 64u * 1024);
    FindingsLog again(QString::fromStdString(path), "box", "dev");
    EXPECT_EQ(again.lastId(), 600);
}

TEST(FindingsLogTest, OnlyTheNewestFilesAreKept) {
    corvtest::TempDir dir;
    const std::string path = dir / "findings.jsonl";
    // Three files are kept with the live one counted: findings.jsonl, .1 and .2. A hundred
    // findings need far more than 3 times 1024 bytes, so a .3 would be there if old files were not
    // dropped.
    FindingsLog log(QString::fromStdString(path), "box", "dev", {1024, 3, 0});
    for (qint64 id = 1; id <= 100; ++id) ASSERT_TRUE(log.append({sample(id)}));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".1"));
    EXPECT_TRUE(fs::exists(path + ".2"));
    EXPECT_FALSE(fs::exists(path + ".3"));
    // Dropping old files does not set the last identifier back.
    EXPECT_EQ(log.lastId(), 100);
}

// A writer that starts again, after a crash in the middle of a line too, goes on after the
// last whole line, and never writes a finding twice.
TEST(FindingsLogTest, NewWriterGoesOnAfterTheLastWholeLine) {
    corvtest::TempDir dir;
    const std::string path = dir / "findings.jsonl";
    {
        FindingsLog log(QString::fromStdString(path), "box", "dev");
        ASSERT_TRUE(log.append(samples(1, 5)));
        // Findings 3 to 5 are in the file already, so this call succeeds but adds only 6 and 7,
        // which makes seven lines.
        ASSERT_TRUE(log.append(samples(3, 7)));  // handed over twice
    }
    {
        std::ofstream cut(path, std::ios::app);
        // The remains have no line feed, so the next writer has to end this line before its own
        // first one. Otherwise finding 8 would be joined to the remains and neither could be
        // parsed.
        cut << "{\"path\":\"/home/dev/src/app/.git/hooks/hook-8\",\"ty";  // killed mid-line
    }
    FindingsLog again(QString::fromStdString(path), "box", "dev");
    // The cut line names hook-8 in its path but never got as far as an id, so 7 is still the last
    // finding written and 8 must be written in full.
    EXPECT_EQ(again.lastId(), 7);
    ASSERT_TRUE(again.append(samples(8, 9)));
    corvtest::LogFollower follower(path);
    follower.poll();
    // Seven whole lines, the cut one at index 7, then findings 8 and 9.
    ASSERT_EQ(follower.lines.size(), 10u);
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(follower.lines[7])).isNull())
        << "the cut line stays a line of its own";
    const auto ids = idsIn(follower.lines);
    // Ten lines give nine identifiers, since idsIn passes over the cut line.
    EXPECT_EQ(ids.size(), 9u);
    for (const auto& [id, times] : ids) EXPECT_EQ(times, 1) << "finding " << id;
    // An emptied file (just rotated) points to the renamed one.
    fs::rename(path, path + ".1");
    // There is no live file at this point, so the identifier has to come from the .1 file.
    // Starting at 0 instead would let findings already logged be written again.
    FindingsLog rotated(QString::fromStdString(path), "box", "dev");
    EXPECT_EQ(rotated.lastId(), 9);
}

// Every stored finding goes to the log once with the watched folder it fell under, and a
// clear that deletes every finding does not make the store give an identifier twice.
// Something other than a file of ours in the log's place (and in its renamed file's, which
// is read for where to go on) is refused at once: never waited on, never written through.
TEST(FindingsLogTest, AnythingButAFileOfOursInItsPlaceIsRefusedWithoutWaiting) {
    for (const char* kind : {"fifo", "link", "folder"}) {
        SCOPED_TRACE(kind);
        corvtest::TempDir dir;
        const std::string path = dir / "findings.jsonl";
        const std::string victim = dir / "victim";
        // The links made below point to this file, and its text is compared at the end to show
        // that nothing was written through them.
        corvtest::writeFile(victim, "another file\n");
        for (const std::string& place : {path, path + ".1"}) {
            const std::string k = kind;
            // create_symlink returns nothing and throws on failure, so the comma expression
            // supplies the true.
            const bool made = k == "fifo"   ? ::mkfifo(place.c_str(), 0600) == 0
                              : k == "link" ? (fs::create_symlink(victim, place), true)
                                            : fs::create_directory(place);
            ASSERT_TRUE(made);
        }
        // Should the log wait on a FIFO after all, a writer set free by the deadline ends the wait.
        std::atomic<bool> done = false;
        std::atomic<bool> rescued = false;
        std::thread watchdog([&] {
            // 200 steps of 50 ms give the log ten seconds. The steps are short so that the thread
            // notices done quickly and join does not wait out the full time.
            for (int n = 0; n < 200 && !done; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (done || std::string(kind) != "fifo") return;
            // Set before the FIFO is opened, so the flag is already true by the time a waiting log
            // comes free.
            rescued = true;
            for (const std::string& place : {path, path + ".1"}) {
                // On Linux O_RDWR opens a FIFO at once without another process at the other end,
                // and so gives a blocked open its partner. The line feed lets a blocked read
                // return.
                const int fd = ::open(place.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0 && ::write(fd, "\n", 1) == 1) ::close(fd);
            }
        });
        // The constructor, append and lastId all run while the watchdog counts, so a wait in
        // whichever of them opens the file is noticed.
        FindingsLog log(QString::fromStdString(path), "host", "user");
        QString error;
        const bool written = log.append(samples(1, 1), &error);
        const qint64 last = log.lastId();
        // This has to come before join: without it the watchdog would run to its deadline and, for
        // a FIFO, report a rescue that was not needed.
        done = true;
        watchdog.join();
        EXPECT_FALSE(rescued) << "the log waited on the FIFO";
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        // Identifiers start at 1, so 0 means that there was nothing to go on from.
        EXPECT_EQ(last, 0);
        std::ifstream in(victim);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                  "another file\n");
    }
}

TEST(FindingsLoggerTest, StoredFindingsAreLoggedOnceEvenAfterAClearAndARestart) {
    corvtest::TempDir dir;
    const QString storePath = QString::fromStdString(dir / "store/default.store");
    const QString logPath = QString::fromStdString(dir / "state/findings.jsonl");
    // Adds a finding without saving. The callers save afterwards and then wait for the log to
    // catch up.
    const auto add = [](ModelContainer& container, const QString& path) {
        container.findings().add(std::make_shared<Finding>(
            path, "Git hook modified", "critical", QStringList{"Create"}, QDateTime::currentDateTimeUtc()));
    };
    {
        auto container = makeModelContainerOrExit(storePath);
        container->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/home/dev/src")));
        // This folder lies inside the first, so a path under app falls under both, and the nearer
        // one has to be logged.
        container->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/home/dev/src/app")));
        container->save();
        FindingsLogger logger(*container, logPath);
        // The spy is in place before anything is saved, so an early signal is not missed.
        QSignalSpy written(&logger, &FindingsLogger::written);
        // One finding falls under the inner folder, one only under the outer, and one under
        // neither; the last is logged with an empty folder.
        add(*container, "/home/dev/src/app/.git/hooks/pre-commit");
        add(*container, "/home/dev/src/other/.envrc");
        add(*container, "/elsewhere/.npmrc");
        container->save();
        // Waits until the signal's number reaches 3 and not just for a first signal, as the three
        // findings may be written in more than one batch. qWaitFor keeps the event loop running
        // meanwhile.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !written.isEmpty() && written.last().at(0).toLongLong() == 3; }, 5000));
        // The clear comes after the wait, so the findings are in the log before the store loses
        // them.
        container->findings().hideAll();
        container->findings().removeHidden();
    }
    {
        auto container = makeModelContainerOrExit(storePath);
        FindingsLogger logger(*container, logPath);
        QSignalSpy written(&logger, &FindingsLogger::written);
        // The store has no findings left, yet this one must get identifier 4. Counting from 1
        // again would make it look like a finding already logged.
        add(*container, "/home/dev/src/app/CLAUDE.md");
        container->save();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !written.isEmpty(); }, 5000));
    }
    corvtest::LogFollower follower(logPath.toStdString());
    follower.poll();
    ASSERT_EQ(follower.lines.size(), 4u);
    QStringList folders;
    QList<qint64> ids;
    for (const std::string& line : follower.lines) {
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        folders << object.value("folder").toString();
        ids << object.value("id").toInteger();
    }
    EXPECT_EQ(folders, (QStringList{"/home/dev/src/app", "/home/dev/src", "", "/home/dev/src/app"}));
    EXPECT_EQ(ids, (QList<qint64>{1, 2, 3, 4}));
}

// A backlog (a flood stored faster than the log is written) does not hold up the quit: the
// end stops after the batch under way once its budget is spent, and the next start writes
// the rest, each line once.
TEST(FindingsLoggerTest, QuitLeavesABacklogToTheNextStart) {
    corvtest::TempDir dir;
    const QString storePath = QString::fromStdString(dir / "store/default.store");
    const QString logPath = QString::fromStdString(dir / "state/findings.jsonl");
    {
        auto container = makeModelContainerOrExit(storePath);
        for (int i = 0; i < 5000; ++i) {
            container->findings().add(std::make_shared<Finding>("/r/" + QString::number(i) + "/CLAUDE.md",
                                                                "Claude Code instructions modified", "high",
                                                                QStringList{"Edit"}));
        }
        // Saved before a logger exists, so all 5000 are waiting when it starts.
        ASSERT_TRUE(container->save());
        FindingsLogger logger(*container, logPath);
        logger.setQuitBudget(std::chrono::milliseconds(0));
    }
    // The logger is gone by now, so the log no longer grows while its lines are counted.
    corvtest::LogFollower follower(logPath.toStdString());
    follower.poll();
    EXPECT_LT(follower.lines.size(), 5000u) << "the quit waited for the whole backlog";
    EXPECT_GE(follower.lines.size(), 1000u) << "the batch under way is finished";
    {
        auto container = makeModelContainerOrExit(storePath);
        // Nothing is added in this run: starting the logger is enough to get the rest written,
        // from where the log ends.
        FindingsLogger logger(*container, logPath);
        QSignalSpy written(&logger, &FindingsLogger::written);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !written.isEmpty() && written.last().at(0).toLongLong() == 5000; }, 10000));
    }
    // The same follower reads on from where it stopped, so its lines hold both runs in order.
    follower.poll();
    ASSERT_EQ(follower.lines.size(), 5000u);
    // Index i must hold identifier i + 1, so index 999 is finding 1000. This rules out gaps,
    // repeats and a changed order in one pass.
    for (std::size_t i = 0; i < follower.lines.size(); ++i) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(follower.lines[i])).object();
        ASSERT_EQ(object.value("id").toInteger(), static_cast<qint64>(i + 1));
    }
}

// A log written from another store (one set aside as damaged, or deleted) went further than
// a new store's identifiers: the new store's findings are logged all the same.
TEST(FindingsLoggerTest, NewStoreIsLoggedAfterALogOfAnOlderOne) {
    corvtest::TempDir dir;
    const QString logPath = QString::fromStdString(dir / "findings.jsonl");
    {
        FindingsLog old(logPath, "box", "dev");
        // Leaves a log whose last identifier, 10, is higher than those the new store is about to
        // give.
        ASSERT_TRUE(old.append(samples(1, 10)));
    }
    auto container = makeModelContainerOrExit(QString::fromStdString(dir / "store/default.store"));
    FindingsLogger logger(*container, logPath);
    QSignalSpy written(&logger, &FindingsLogger::written);
    // The new store numbers these 1 and 2. Going by the number alone, a logger would take both for
    // findings already written, as the log ends at 10.
    for (const char* path : {"/home/dev/src/a/.envrc", "/home/dev/src/b/.envrc"}) {
        container->findings().add(std::make_shared<Finding>(
            path, "direnv config modified", "high", QStringList{"Edit"}, QDateTime::currentDateTimeUtc()));
    }
    container->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !written.isEmpty(); }, 5000));
    corvtest::LogFollower follower(logPath.toStdString());
    follower.poll();
    // The ten old lines stay, and the two new ones follow at index 10 and 11.
    ASSERT_EQ(follower.lines.size(), 12u);
    EXPECT_NE(follower.lines[10].find("/home/dev/src/a/.envrc"), std::string::npos);
    EXPECT_NE(follower.lines[11].find("/home/dev/src/b/.envrc"), std::string::npos);
}

}  // namespace
}  // namespace corvane

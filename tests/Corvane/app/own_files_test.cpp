// Corvane's own files (store, lock, settings, findings log) replaced by a process of the
// same user: the tray application and `corvane run` as real processes, each started with a
// deadline and killed when it would hang.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "standin_notification_server.h"
#include "store/directory_store.h"
#include "store/model_container.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::ChildProcess;

// The order matters: caseName() uses the value as an index into its own list of names, so an entry
// added here needs a name at the same place there. The same holds for Hostile below.
enum class Target { Store, StoreJournal, Lock, Settings, FindingsLog };
enum class Hostile { Fifo, DanglingLink, LinkToAnotherFile, Folder, OtherOwner };
enum class Program { Tray, Headless };

// A file that cannot be opened gives an empty string, so a comparison with expected text fails
// instead of throwing.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the programs keep their files under one temp folder, which the environment points to.
class OwnFilesFixture {
  protected:
    // Declared before the paths below, and before victim_ in the derived fixture, because their
    // initialisers already use it.
    corvtest::TempDir dir_;
    std::string watched_ = dir_ / "watched";
    std::string store_ = dir_ / "data/Corvane/default.store";

    // The child processes inherit these variables, which is how they come to use the files under
    // dir_. store_ has to stay the path that results from XDG_DATA_HOME, since watch() writes the
    // store there directly and the programs then open it on their own.
    void setUpEnvironment() {
        fs::create_directories(watched_);
        // Made up front because the tests put files, FIFOs and links into these folders before any
        // program has run.
        for (const char* sub : {"data/Corvane", "config/Corvane", "state/corvane"})
            fs::create_directories(dir_ / sub);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void restoreEnvironment() {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
    }
    // A store that watches `folders`, as the watched-directories window leaves it.
    void watch(const std::vector<std::string>& folders) {
        // create() gives either the container (index 0) or a message. The fatal assertions here
        // end only watch(), not the test that called it, so a caller that must not go on has to
        // ask HasFailure().
        auto created = ModelContainer::create(QString::fromStdString(store_));
        ASSERT_EQ(created.index(), 0u) << std::get<QString>(created).toStdString();
        for (const std::string& folder : folders) {
            std::get<0>(created)->directories().add(
                std::make_shared<Directory>(QUrl::fromLocalFile(QString::fromStdString(folder))));
        }
        // The programs read the store from disk, so the folders must be saved before `created`
        // goes out of scope and the child is started.
        ASSERT_TRUE(std::get<0>(created)->save());
    }
    static std::vector<std::string> command(Program program) {
        if (program == Program::Tray) return {CORVANE_PATH};
        return {CORVANE_CLI_PATH, "run"};
    }
    // Starts `program` and waits for corvd to watch; kills it when that does not come.
    std::unique_ptr<ChildProcess> startWatching(Program program) {
        auto app = std::make_unique<ChildProcess>(command(program));
        // The deadline turns a program stuck on one of its files into a failure instead of a test
        // run that never ends. SIGKILL is used because it cannot be caught or ignored. The failure
        // is recorded with ADD_FAILURE, as a fatal assertion cannot stand in a function that
        // returns a value; callers check for null.
        if (!app->waitStderrContains("corvd: watching [", 30s)) {
            app->signal(SIGKILL);
            app->wait(10s);
            ADD_FAILURE() << "did not start watching within 30 s:\n" << app->stderrText();
            return nullptr;
        }
        return app;
    }
    // The names that something at `path` was set aside as.
    static std::vector<std::string> setAsideAt(const std::string& path) {
        std::vector<std::string> found;
        // For a path ending in Corvane.lock the prefix is "Corvane.lock.not-a-file-". What follows
        // it differs from run to run, so the folder is searched for names that start with the
        // prefix; rfind(prefix, 0) == 0 is that test.
        const std::string prefix = fs::path(path).filename().string() + ".not-a-file-";
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(entry.path().string());
        }
        return found;
    }
};

class OwnFileReplacedTest : public OwnFilesFixture,
                            public ::testing::TestWithParam<std::tuple<Target, Hostile, Program>> {
  protected:
    void SetUp() override { setUpEnvironment(); }
    void TearDown() override { restoreEnvironment(); }

    std::string pathOf(Target target) {
        switch (target) {
            case Target::Store:
                return store_;
            case Target::StoreJournal:
                // The name SQLite gives the write-ahead log of a database: the database's own path
                // with "-wal" added.
                return store_ + "-wal";
            case Target::Lock:
                return dir_ / "data/Corvane/Corvane.lock";
            case Target::Settings:
                return dir_ / "config/Corvane/Corvane.conf";
            case Target::FindingsLog:
                return dir_ / "state/corvane/findings.jsonl";
        }
        return {};
    }
    // Puts `hostile` at `path`; what it is called in the message.
    std::string place(Hostile hostile, const std::string& path) {
        // Clears the place first, since mkfifo() and create_symlink() fail on a path that exists.
        // watch() has left a store there, for example; a path with nothing at it is no error for
        // fs::remove().
        fs::remove(path);
        switch (hostile) {
            case Hostile::Fifo:
                EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                return "a FIFO";
            case Hostile::DanglingLink:
                fs::create_symlink(dir_ / "nowhere", path);
                return "a symbolic link";
            case Hostile::LinkToAnotherFile:
                fs::create_symlink(victim_, path);
                return "a symbolic link";
            case Hostile::Folder:
                // The folder gets something inside, so it cannot be got out of the way by removing
                // it as an empty one.
                fs::create_directories(path + "/inside");
                return "a folder";
            case Hostile::OtherOwner:
                corvtest::writeFile(path, "[FindingsLog]\nkeptFiles=1\n");
                // Written first and given away afterwards. Only root may do this, which is why the
                // test skips the case for other users before it gets here.
                EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                return "a file of user 65534";
        }
        return {};
    }
    std::string victim_ = dir_ / "victim";
};

TEST_P(OwnFileReplacedTest, StartDoesNotHangSetsItAsideAndWatches) {
    const auto [target, hostile, program] = GetParam();
    // Skipping returns from the test before anything is written, so the other four replacements
    // still run for an ordinary user.
    if (hostile == Hostile::OtherOwner && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    corvtest::writeFile(victim_, "another file of the user\n");
    watch({watched_});
    // A fatal failure inside watch() returns only from watch(); without this check the test would
    // go on with no store.
    ASSERT_FALSE(HasFailure());
    const std::string path = pathOf(target);
    if (target == Target::Store) {
        // These two belong to the database that place() is about to remove. Left behind, they
        // would lie beside whatever takes its place and the case would no longer be about the
        // store file alone.
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(path + suffix);
    }
    const std::string what = place(hostile, path);

    const auto app = startWatching(program);
    ASSERT_TRUE(app);
    // Ends where the varying part of the new name begins, so the text can be searched for as it
    // stands. For a FIFO it reads "<path> is a FIFO, not a file of ours; it is set aside as
    // <path>.not-a-file-".
    const std::string said =
        path + " is " + what + ", not a file of ours; it is set aside as " + path + ".not-a-file-";
    EXPECT_NE(app->stderrText().find(said), std::string::npos) << app->stderrText();
    // The watched folder reached corvd: watching goes on, for a store set aside too.
    EXPECT_NE(app->stderrText().find("corvd: watching [" + watched_ + "]"), std::string::npos)
        << app->stderrText();
    // SIGTERM asks for an orderly end, and exit status 0 shows that the program got there: one
    // that died of the signal or hung until the deadline would not give it.
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();

    // Kept to be looked at, as it was; the file a link led to is untouched.
    const std::vector<std::string> aside = setAsideAt(path);
    // Exactly one: none would mean the thing was deleted or left in place, two that the fresh file
    // put there was itself set aside.
    ASSERT_EQ(aside.size(), 1u);
    // symlink_status() looks at the link itself. status() would follow it and report a missing
    // file for the dangling link and a regular one for the link to victim_.
    const fs::file_type kept = fs::symlink_status(aside.front()).type();
    const bool link = hostile == Hostile::DanglingLink || hostile == Hostile::LinkToAnotherFile;
    EXPECT_EQ(kept, hostile == Hostile::Fifo     ? fs::file_type::fifo
                    : hostile == Hostile::Folder ? fs::file_type::directory
                    : link                       ? fs::file_type::symlink
                                                 : fs::file_type::regular);
    // Checked for every replacement, though it tells most for LinkToAnotherFile: a program that
    // had opened its file through the link and written to it would have changed this text.
    EXPECT_EQ(readAll(victim_), "another file of the user\n");
}

// googletest accepts only letters, digits and underscores in these names and wants each to be
// unique. Joining the three parts gives, for example, "StoreJournalFifoRun".
std::string caseName(const ::testing::TestParamInfo<std::tuple<Target, Hostile, Program>>& info) {
    static const char* targets[] = {"Store", "StoreJournal", "Lock", "Settings", "FindingsLog"};
    static const char* hostiles[] = {"Fifo", "DanglingLink", "LinkToAnotherFile", "Folder", "OtherOwner"};
    const auto [target, hostile, program] = info.param;
    return std::string(targets[int(target)]) + hostiles[int(hostile)] +
           (program == Program::Tray ? "Tray" : "Run");
}

// All combinations: 5 files times 5 replacements times 2 programs make 50 cases.
INSTANTIATE_TEST_SUITE_P(
    EachFileEachReplacement, OwnFileReplacedTest,
    ::testing::Combine(::testing::Values(Target::Store, Target::StoreJournal, Target::Lock, Target::Settings,
                                         Target::FindingsLog),
                       ::testing::Values(Hostile::Fifo, Hostile::DanglingLink, Hostile::LinkToAnotherFile,
                                         Hostile::Folder, Hostile::OtherOwner),
                       ::testing::Values(Program::Tray, Program::Headless)),
    caseName);

// A lock whose holder does not exist, or is not Corvane, holds nothing: the start goes on
// instead of ending "already running".
class LockHolderTest : public OwnFilesFixture, public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { setUpEnvironment(); }
    void TearDown() override { restoreEnvironment(); }
};

TEST_P(LockHolderTest, ALockNamingNoLiveInstanceIsTakenOver) {
    watch({watched_});
    // Zeroed and filled to at most 255 bytes, so the name is terminated even if gethostname() cuts
    // it short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The parameter is either the text of the lock itself or one of two keywords, "ended" and
    // "another program", which need a real process and are turned into its pid and a name here.
    std::string holder = GetParam();
    std::unique_ptr<ChildProcess> other;
    if (holder == "ended") {
        // Once `ended` has been waited for, its pid names no running process. The lock still says
        // "corvane", so only the missing process can show that nobody holds it.
        ChildProcess ended({"/bin/true"});
        ended.wait(10s);
        holder = std::to_string(ended.pid()) + "\ncorvane";
    } else if (holder == "another program") {
        // The reverse case: the pid is alive but belongs to sleep. `other` is kept outside this
        // block so that the process is still running while the program judges the lock.
        other = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sleep", "60"});
        holder = std::to_string(other->pid()) + "\nsleep";
    }
    // The lock holds pid, program name and host, a line each. The host is this machine's own, so
    // the holder can be looked up here and the lock is not taken for one from elsewhere. "garbage"
    // yields a file with just two lines.
    corvtest::writeFile(dir_ / "data/Corvane/Corvane.lock", holder + "\n" + host + "\n");
    const auto app = startWatching(Program::Headless);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->stderrText().find("already running"), std::string::npos) << app->stderrText();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
    if (other) other->signal(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockHolderTest,
                         ::testing::Values("0\ncorvane", "0\nCorvane", "ended", "another program",
                                           "garbage"));

class DamagedStoreTest : public OwnFilesFixture, public ::testing::Test {
  protected:
    void SetUp() override { setUpEnvironment(); }
    void TearDown() override { restoreEnvironment(); }
};

// The store damaged beyond reading: its folders come back from the list kept beside it, and
// the message says how many.
TEST_F(DamagedStoreTest, WatchedFoldersComeBackAndWatchingGoesOn) {
    const std::string other = dir_ / "other";
    fs::create_directories(other);
    watch({watched_, other});
    ASSERT_FALSE(HasFailure());
    // Without its journal the database has nothing left from which its content could be read back,
    // so the folders can come only from the list beside it.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(store_ + suffix);
    // 8192 equal letters contain no SQLite header, so the file cannot be opened as a database at
    // all.
    corvtest::writeFile(store_, std::string(8192, 'Z'));
    // Registered before the program starts, so that a notification sent early in its start already
    // finds a server.
    corvtest::StandInNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    const auto app = startWatching(Program::Tray);
    ASSERT_TRUE(app);
    EXPECT_NE(app->stderrText().find("is damaged; it is kept as " + store_ + ".damaged-"), std::string::npos)
        << app->stderrText();
    EXPECT_NE(app->stderrText().find("2 watched folders were restored, 2 watched"), std::string::npos)
        << app->stderrText();
    // The folders are expected in the order in which watch() added them, with nothing lost and
    // nothing doubled.
    EXPECT_NE(app->stderrText().find("corvd: watching [" + watched_ + " " + other + "]"), std::string::npos)
        << app->stderrText();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(server.calls.begin(), server.calls.end(), [](const auto& call) {
                return call.summary == "Corvane started a new store" &&
                       call.body.contains("Watched folders restored: 2. Watching goes on.");
            });
        },
        10000));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
}

// In the tray, what was set aside is told on the desktop too.
TEST_F(DamagedStoreTest, WhatIsSetAsideIsToldInANotification) {
    watch({watched_});
    const std::string log = dir_ / "state/corvane/findings.jsonl";
    // Succeeds only while nothing is at that path, which holds because watch() makes a store and
    // no program has run yet.
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    corvtest::StandInNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    const auto app = startWatching(Program::Tray);
    ASSERT_TRUE(app);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(server.calls.begin(), server.calls.end(), [&](const auto& call) {
                // The log's path appears twice in the expected text: once as what was found and
                // once as the beginning of the name it is kept under, whose ending is not fixed.
                return call.summary == "Corvane set aside what was not its own" &&
                       call.body.contains(QString::fromStdString(log + " was a FIFO; it is kept as " + log));
            });
        },
        10000));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
}

}  // namespace
}  // namespace corvane

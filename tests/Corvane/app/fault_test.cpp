// The application as a process, with the real corvd, under faults: killed in the middle of
// a burst of findings, and a store whose disk fills up while it runs.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/corvane_app.h"
#include "child_process.h"
#include "log_follower.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::ChildProcess;
using corvtest::eventually;

// A store as a later run of the application would read it, by store_probe: run as it is,
// or after `enter` (a command that enters a namespace and runs the rest).
struct StoreContents {
    std::string integrity;
    std::multiset<std::string> paths;
};

std::optional<StoreContents> readStore(const std::string& store, std::vector<std::string> enter = {}) {
    enter.push_back(STORE_PROBE_PATH);
    enter.push_back(store);
    ChildProcess probe(enter);
    probe.closeStdin();
    if (probe.wait(20s) != 0) return std::nullopt;
    std::istringstream lines(probe.stdoutText());
    std::string line;
    StoreContents contents;
    if (!std::getline(lines, line) || line.rfind("integrity ", 0) != 0) return std::nullopt;
    contents.integrity = line.substr(10);
    while (std::getline(lines, line)) contents.paths.insert(line);
    return contents;
}

// A store at `store` that watches `directory`, as the watched-directories window leaves it.
void makeStoreWatching(const std::string& store, const std::string& directory) {
    auto created = ModelContainer::create(QString::fromStdString(store));
    ASSERT_EQ(created.index(), 0u) << std::get<QString>(created).toStdString();
    auto& container = *std::get<0>(created);
    container.directories().add(
        std::make_shared<Directory>(QUrl::fromLocalFile(QString::fromStdString(directory))));
    ASSERT_TRUE(container.save());
}

class AppFaultTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string data_ = dir_ / "data";
    std::string hooks_ = dir_ / "watched/repo/.git/hooks";

    void SetUp() override {
        fs::create_directories(data_);
        fs::create_directories(hooks_);
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::string store_ = data_ + "/Corvane/default.store";
    std::vector<std::string> enter_;  // how to reach the application's file system

    bool stored(const std::string& path) {
        const auto contents = readStore(store_, enter_);
        return contents && contents->paths.count(path) > 0;
    }
    // corvd says "watching" before its watches are live: the file is written again until
    // its finding is stored.
    bool writeUntilStored(const std::string& path) {
        return eventually(
            [&] {
                corvtest::writeFile(path);
                std::this_thread::sleep_for(300ms);
                return stored(path);
            },
            20s);
    }
    std::string integrity() {
        const auto contents = readStore(store_, enter_);
        return contents ? contents->integrity : "(unreadable)";
    }
};

TEST_F(AppFaultTest, KillInTheMiddleOfABurstKeepsEverySavedFindingAndTheStoreReopens) {
    makeStoreWatching(store_, dir_ / "watched");
    auto app = std::make_unique<ChildProcess>(std::vector<std::string>{CORVANE_PATH});
    ASSERT_TRUE(app->waitStderrContains("corvd: watching [", 30s)) << app->stderrText();
    const std::vector<pid_t> daemons = corvtest::childrenNamed(app->pid(), "corvd");
    ASSERT_EQ(daemons.size(), 1u);

    // A new hook every millisecond or so, each a finding of its own, until the kill.
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int n = 0; writing; ++n) {
            corvtest::writeFile(hooks_ + "/burst-" + std::to_string(n));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::multiset<std::string> saved;
    const bool enough = eventually(
        [&] {
            if (auto contents = readStore(store_)) saved = std::move(contents->paths);
            return saved.size() >= 300;
        },
        60s);
    app->signal(SIGKILL);
    writing = false;
    writer.join();
    ASSERT_TRUE(enough) << saved.size() << " findings saved\n" << app->stderrText();
    EXPECT_EQ(app->wait(10s), 128 + SIGKILL);
    // Its daemon reads the end of its input and goes too.
    EXPECT_TRUE(eventually([&] { return !corvtest::processAlive(daemons.front()); }, 10s));

    const auto after = readStore(store_);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->integrity, "ok");
    std::vector<std::string> lost;
    std::set_difference(saved.begin(), saved.end(), after->paths.begin(), after->paths.end(),
                        std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << saved.size() << " saved findings are gone, e.g. "
                              << lost.front();

    // The next start takes the store (and the lock the killed one left) and goes on recording.
    app = std::make_unique<ChildProcess>(std::vector<std::string>{CORVANE_PATH});
    ASSERT_TRUE(app->waitStderrContains("corvd: watching [", 30s)) << app->stderrText();
    EXPECT_TRUE(writeUntilStored(hooks_ + "/after-restart")) << app->stderrText();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
}

// A log shipper following the findings log by name through rotations, a kill in the middle
// of a burst and a restart reads every stored finding exactly once.
TEST_F(AppFaultTest, FindingsLogFollowedByNameHoldsEveryStoredFindingOnceAcrossRotationsAndAKill) {
    const std::string config = dir_ / "config";
    const std::string state = dir_ / "state";
    fs::create_directories(config + "/Corvane");
    corvtest::writeFile(config + "/Corvane/Corvane.conf", "[FindingsLog]\nfileBytes=4096\nkeptFiles=1000\n");
    const std::string stateBefore = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string log = state + "/corvane/findings.jsonl";
    makeStoreWatching(store_, dir_ / "watched");

    std::atomic<bool> following = true;
    corvtest::LogFollower follower(log);
    std::thread reader([&] {
        while (following) {
            follower.poll();
            std::this_thread::sleep_for(2ms);
        }
    });
    auto app = std::make_unique<ChildProcess>(std::vector<std::string>{CORVANE_PATH});
    ASSERT_TRUE(app->waitStderrContains("corvd: watching [", 30s)) << app->stderrText();
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int n = 0; writing; ++n) {
            corvtest::writeFile(hooks_ + "/burst-" + std::to_string(n));
            std::this_thread::sleep_for(1ms);
        }
    });
    const bool enough = eventually(
        [&] {
            const auto contents = readStore(store_);
            return contents && contents->paths.size() >= 300;
        },
        60s);
    app->signal(SIGKILL);
    writing = false;
    writer.join();
    ASSERT_TRUE(enough) << app->stderrText();
    app->wait(10s);

    app = std::make_unique<ChildProcess>(std::vector<std::string>{CORVANE_PATH});
    ASSERT_TRUE(app->waitStderrContains("corvd: watching [", 30s)) << app->stderrText();
    EXPECT_TRUE(writeUntilStored(hooks_ + "/after-restart")) << app->stderrText();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
    // The log is written a moment after the store; the follower catches up.
    const auto stored = readStore(store_);
    ASSERT_TRUE(stored);
    std::multiset<std::string> logged;
    std::map<qint64, int> ids;
    eventually(
        [&] {
            std::this_thread::sleep_for(50ms);
            return follower.lines.size() >= stored->paths.size();
        },
        10s);
    following = false;
    reader.join();
    follower.poll();
    for (const std::string& line : follower.lines) {
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        ASSERT_FALSE(object.isEmpty()) << "not a whole line: " << line;
        logged.insert(object.value("path").toString().toStdString());
        ++ids[object.value("id").toInteger()];
    }
    EXPECT_EQ(logged, stored->paths) << logged.size() << " logged, " << stored->paths.size() << " stored";
    for (const auto& [id, times] : ids) EXPECT_EQ(times, 1) << "finding " << id;
    EXPECT_TRUE(fs::exists(log + ".2")) << "the burst should have rotated the log";
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_STATE_HOME", stateBefore.c_str(), 1);
}

// The store's folder on a 1 MiB tmpfs of a mount namespace of its own, which a holder
// process keeps alive. Plain files are reached through /proc/<holder>/root; SQLite resolves
// that link to the root outside, so the store is read by store_probe run in the namespace.
class FullDiskTest : public AppFaultTest {
  protected:
    std::unique_ptr<ChildProcess> holder_;
    std::string inside_;  // data_ as this process sees the tmpfs

    void SetUp() override {
        AppFaultTest::SetUp();
        for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter"}) {
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        holder_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
            "mount -t tmpfs -o size=1m corvane-full-disk \"$0\" && echo mounted && exec cat", data_});
        if (!holder_->waitStdoutContains("mounted\n", 10s)) {
            GTEST_SKIP() << "no mount namespace with a tmpfs here: " << holder_->stderrText();
        }
        inside_ = "/proc/" + std::to_string(holder_->pid()) + "/root" + data_;
        enter_ = {"/usr/bin/nsenter",      "-t", std::to_string(holder_->pid()), "-U", "-m",
                  "--preserve-credentials"};
    }
    void TearDown() override {
        if (holder_) holder_->closeStdin();
        AppFaultTest::TearDown();
    }

    // Fills the file system with one file until it has no block left.
    void fill() {
        std::ofstream filler(inside_ + "/filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }

    // Starts the application on a store that watches the hooks folder, made outside (where
    // SQLite can reach it) and copied in (a closed store is one file), once it has stored a
    // first finding.
    std::unique_ptr<ChildProcess> startWatching() {
        makeStoreWatching(dir_ / "seed/Corvane/default.store", dir_ / "watched");
        fs::create_directories(inside_ + "/Corvane");
        fs::copy_file(dir_ / "seed/Corvane/default.store", inside_ + "/Corvane/default.store");
        std::vector<std::string> command = enter_;
        command.push_back(CORVANE_PATH);
        auto app = std::make_unique<ChildProcess>(command);
        EXPECT_TRUE(app->waitStderrContains("corvd: watching [", 30s)) << app->stderrText();
        EXPECT_TRUE(writeUntilStored(hooks_ + "/before")) << app->stderrText();
        return app;
    }
};

TEST_F(FullDiskTest, AppKeepsRunningKeepsTheFindingsAndSavesThemOnceThereIsRoom) {
    const auto started = startWatching();
    ASSERT_FALSE(HasFailure());
    ChildProcess& app = *started;

    fill();
    std::vector<std::string> written;
    for (int n = 0; n < 40; ++n) {
        written.push_back(hooks_ + "/while-full-" + std::to_string(n));
        corvtest::writeFile(written.back());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(app.waitStderrContains("Corvane: could not save to the store, keeping ", 20s))
        << app.stderrText();
    EXPECT_NE(app.stderrText().find("full"), std::string::npos) << app.stderrText();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(app.wait(0ms), -1) << "the application ended: " << app.stderrText();
    EXPECT_EQ(integrity(), "ok");

    fs::remove(inside_ + "/filler");
    EXPECT_TRUE(eventually(
        [&] {
            const auto contents = readStore(store_, enter_);
            return contents && std::all_of(written.begin(), written.end(),
                                           [&](const auto& p) { return contents->paths.count(p) > 0; });
        },
        20s))
        << app.stderrText();
    EXPECT_TRUE(app.waitStderrContains("Corvane: saved to the store again\n", 5s)) << app.stderrText();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0) << app.stderrText();
    const auto contents = readStore(store_, enter_);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->integrity, "ok");
    for (const std::string& path : written)
        EXPECT_EQ(contents->paths.count(path), 1u) << path << ": each finding once";
}

// Quitting while the disk is full: the reserve beside the store is given up so that every
// finding still waiting for room is saved.
TEST_F(FullDiskTest, QuitWhileTheDiskIsFullSavesEveryWaitingFinding) {
    const auto started = startWatching();
    ASSERT_FALSE(HasFailure());
    ChildProcess& app = *started;
    ASSERT_TRUE(fs::exists(inside_ + "/Corvane/default.store.reserve"))
        << "a reserve is kept beside the store";

    fill();
    std::vector<std::string> written;
    for (int n = 0; n < 150; ++n) {
        written.push_back(hooks_ + "/at-quit-" + std::to_string(n));
        corvtest::writeFile(written.back());
    }
    ASSERT_TRUE(app.waitStderrContains("Corvane: could not save to the store, keeping ", 20s))
        << app.stderrText();
    std::this_thread::sleep_for(3s);  // every finding reported and waiting
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0) << app.stderrText();
    const auto contents = readStore(store_, enter_);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->integrity, "ok");
    int missing = 0;
    for (const std::string& path : written) missing += contents->paths.count(path) == 0;
    EXPECT_EQ(missing, 0) << app.stderrText();
}

// The application in a mount namespace of its own whose /run (and journal folder) is empty:
// with `journal`, the real systemd-journald runs there, as a desktop session has it;
// without, there is no journal at all.
class JournalTest : public AppFaultTest {
  protected:
    std::unique_ptr<ChildProcess> holder_;

    bool startNamespace(bool journal) {
        for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter", "/usr/bin/journalctl"}) {
            if (!fs::exists(tool)) return false;
        }
        if (journal && !fs::exists("/lib/systemd/systemd-journald")) return false;
        std::string script =
            "mount -t tmpfs corvane-run /run && { [ ! -d /var/log/journal ] || mount -t tmpfs corvane-log "
            "/var/log/journal; } && mkdir -p /run/systemd/journal /run/log/journal";
        if (journal) {
            script +=
                " && { /lib/systemd/systemd-journald >/dev/null 2>&1 & } && i=0 && while [ ! -S "
                "/run/systemd/journal/socket ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done && [ -S "
                "/run/systemd/journal/socket ]";
        }
        script += " && echo ready && exec cat";
        holder_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", script});
        if (!holder_->waitStdoutContains("ready\n", 20s)) return false;
        enter_ = {"/usr/bin/nsenter",      "-t", std::to_string(holder_->pid()), "-U", "-m",
                  "--preserve-credentials"};
        return true;
    }
    void TearDown() override {
        if (holder_) holder_->closeStdin();
        AppFaultTest::TearDown();
    }
    std::unique_ptr<ChildProcess> startApp() {
        makeStoreWatching(store_, dir_ / "watched");
        std::vector<std::string> command = enter_;
        command.push_back(CORVANE_PATH);
        auto app = std::make_unique<ChildProcess>(command);
        EXPECT_TRUE(app->waitStderrContains("corvd: watching [", 30s)) << app->stderrText();
        return app;
    }
    // The journal's entries from Corvane, as journalctl prints them in JSON.
    std::vector<QJsonObject> journalEntries() {
        std::vector<std::string> command = enter_;
        for (const char* arg :
             {"/usr/bin/journalctl", "-D", "/run/log/journal", "-t", "corvane", "-o", "json", "--no-pager"})
            command.push_back(arg);
        ChildProcess journalctl(command);
        journalctl.closeStdin();
        journalctl.wait(20s);
        std::vector<QJsonObject> entries;
        std::istringstream lines(journalctl.stdoutText());
        for (std::string line; std::getline(lines, line);) {
            const QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (!entry.isEmpty()) entries.push_back(entry);
        }
        return entries;
    }
};

TEST_F(JournalTest, EveryStoredFindingIsAJournalEntryWithItsFields) {
    if (!startNamespace(true)) GTEST_SKIP() << "no journal can be started here";
    auto app = startApp();
    const std::string hook = hooks_ + "/pre-commit";
    ASSERT_TRUE(writeUntilStored(hook)) << app->stderrText();
    QJsonObject entry;
    ASSERT_TRUE(eventually(
        [&] {
            for (const QJsonObject& e : journalEntries()) {
                if (e.value("CORVANE_PATH").toString().toStdString() == hook) entry = e;
            }
            return !entry.isEmpty();
        },
        20s))
        << "no journal entry for the hook";
    EXPECT_EQ(entry.value("SYSLOG_IDENTIFIER").toString(), "corvane");
    EXPECT_EQ(entry.value("MESSAGE_ID").toString(), "6c3b1f0a9e2d4f57b8a4c21d7e90f3a6");
    EXPECT_EQ(entry.value("PRIORITY").toString(), "2");
    EXPECT_EQ(entry.value("CORVANE_RULE").toString(), "Git hook modified");
    EXPECT_EQ(entry.value("CORVANE_SEVERITY").toString(), "critical");
    EXPECT_TRUE(entry.value("CORVANE_TYPES").toString().split(',').contains("Create"))
        << entry.value("CORVANE_TYPES").toString().toStdString();
    EXPECT_EQ(entry.value("CORVANE_FOLDER").toString().toStdString(), dir_ / "watched");
    EXPECT_TRUE(entry.value("MESSAGE").toString().startsWith("critical: Git hook modified: "))
        << entry.value("MESSAGE").toString().toStdString();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
}

TEST_F(JournalTest, WithoutAJournalFindingsAreStoredAndLoggedAllTheSame) {
    if (!startNamespace(false)) GTEST_SKIP() << "no mount namespace here";
    auto app = startApp();
    const std::string hook = hooks_ + "/post-checkout";
    ASSERT_TRUE(writeUntilStored(hook)) << app->stderrText();
    const std::string log = std::string(std::getenv("XDG_STATE_HOME")) + "/corvane/findings.jsonl";
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(hook) != std::string::npos;
    })) << "not in "
        << log;
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
    EXPECT_EQ(app->stderrText().find("journal"), std::string::npos) << app->stderrText();
}

}  // namespace
}  // namespace corvane

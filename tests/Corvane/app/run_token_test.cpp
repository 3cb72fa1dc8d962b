// The run tokens that let corvd tell records of runs we started from planted ones: each
// launch gets a fresh token and the tokens of the earlier runs that ended cleanly, kept in
// a real store file. A scripted stand-in for corvd records what it was given.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>

#include "app/daemon_runner.h"
#include "app/watcher_status.h"
#include "child_process.h"
#include "store/model_container.h"
#include "store/trusted_runs.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one launch of the stand-in was given.
struct Launch {
    QString token;
    QStringList trusted;
    int variables = 0;  // how many CORVANE_ variables it had
};

// Reads one launch per line: "ab|cd,ef|2" becomes token ab, trusted runs cd and ef, and 2
// variables. A missing file gives no launches, which is the normal state before the first start,
// so callers can poll with it.
std::vector<Launch> launchesIn(const std::string& path) {
    QFile file(QString::fromStdString(path));
    std::vector<Launch> launches;
    if (!file.open(QIODevice::ReadOnly)) return launches;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        // Drops the empty piece after the last newline, and a line that has not been written as
        // far as its second bar.
        if (fields.size() != 3) continue;
        const QString trusted = QString::fromUtf8(fields[1]);
        // Splitting an empty string gives a list with one empty entry, not an empty list, so "no
        // trusted runs" needs its own branch.
        launches.push_back(Launch{QString::fromUtf8(fields[0]),
                                  trusted.isEmpty() ? QStringList() : trusted.split(','), fields[2].toInt()});
    }
    return launches;
}

bool isToken(const QString& text) {
    static const QRegularExpression shape("^[0-9a-f]{32}$");
    return shape.match(text).hasMatch();
}

// Null when the store cannot be opened, with the reason recorded as a failure; callers still have
// to check, as the failure does not end their test.
std::unique_ptr<ModelContainer> openStore(const std::string& path) {
    auto made = ModelContainer::create(QString::fromStdString(path));
    if (auto* error = std::get_if<QString>(&made)) ADD_FAILURE() << error->toStdString();
    return made.index() == 0 ? std::move(std::get<0>(made)) : nullptr;
}

class RunTokenTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string envLog_ = dir_ / "corvd-env";
    std::string control_ = dir_ / "corvd-control";
    std::unique_ptr<ModelContainer> container_;

    void SetUp() override {
        ASSERT_EQ(::mkfifo(control_.c_str(), 0600), 0);
        ::unsetenv("FAKE_CORVD_STDIN");
        ::setenv("FAKE_CORVD_CONTROL", control_.c_str(), 1);
        ::setenv("FAKE_CORVD_ENV", envLog_.c_str(), 1);
        container_ = openStore(dir_ / "store/default.store");
        ASSERT_NE(container_, nullptr);
        // The tests make a DaemonRunner from a path alone, so the store with the trusted runs is
        // handed over through this shared object.
        WatcherStatus::shared().setModelContainer(container_.get());
    }
    void TearDown() override {
        // The shared status outlives the test. It must drop its pointer here, since container_ is
        // destroyed with the fixture right after TearDown().
        WatcherStatus::shared().setIsRunning(false);
        WatcherStatus::shared().setInputPipe(-1);
        WatcherStatus::shared().setModelContainer(nullptr);
        ::unsetenv("FAKE_CORVD_ENV");
        ::unsetenv("FAKE_CORVD_CONTROL");
    }
    void tell(const QByteArray& command) {
        QFile control(QString::fromStdString(control_));
        ASSERT_TRUE(control.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        control.write(command + "\n");
    }
    // Returns what has arrived after 10 s at the latest, even if that is too little; each caller
    // checks the size before it uses an entry. The wait runs the event loop, which the runner in
    // this process needs to notice an end and launch again.
    std::vector<Launch> waitLaunches(std::size_t count) {
        [[maybe_unused]] const bool arrived =
            QTest::qWaitFor([&] { return launchesIn(envLog_).size() >= count; }, 10000);
        return launchesIn(envLog_);
    }
};

// How a run ends, and whether its records are still vouched for afterwards.
struct Ending {
    const char* name;
    std::vector<QByteArray> commands;
    bool stops;  // stopped by a signal first, then let go on and exit 0
    bool trusted;
};

// googletest finds this by its name and prints the ending's name in messages instead of the bytes
// of the struct.
void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class RunEndingTest : public RunTokenTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunEndingTest, TheNextLaunchVouchesOnlyForACleanEnd) {
    DaemonRunner runner(FAKE_CORVD_PATH);
    runner.setSupervisionTimes({10s, 50ms, 200ms});
    runner.start();
    const auto first = waitLaunches(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(isToken(first[0].token)) << first[0].token.toStdString();
    EXPECT_TRUE(first[0].trusted.isEmpty()) << "a new store vouches for no run";
    EXPECT_EQ(first[0].variables, 2);
    EXPECT_EQ(trustedRuns(*container_), QStringList{first[0].token}) << "vouched for from its start";

    if (GetParam().stops) {
        // A stopped process reads no commands, so it cannot be told through the FIFO to go on.
        // SIGCONT is sent to its pid directly, and the pid is taken while the process is known to
        // be the first launch.
        const pid_t pid = runner.process()->pid();
        tell("signal " + QByteArray::number(SIGSTOP));
        // Trust has to be gone while the process is still stopped. The exit with status 0 that
        // follows must not bring it back, which is what sets StoppedThenExitZero apart from
        // ExitZero.
        EXPECT_TRUE(QTest::qWaitFor([&] { return trustedRuns(*container_).isEmpty(); }, 10000));
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
    }
    for (const QByteArray& command : GetParam().commands) tell(command);
    const auto launches = waitLaunches(2);
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_TRUE(isToken(launches[1].token));
    EXPECT_NE(launches[1].token, first[0].token);
    EXPECT_EQ(launches[1].trusted, GetParam().trusted ? QStringList{first[0].token} : QStringList{});
    // The second run is vouched for from its own start, so its token is there in either case.
    // After ExitZero the list is first then second, oldest in front; after "exit 3" it is the
    // second alone.
    const QStringList stillTrusted =
        GetParam().trusted ? QStringList{first[0].token, launches[1].token} : QStringList{launches[1].token};
    EXPECT_EQ(trustedRuns(*container_), stillTrusted);
}

INSTANTIATE_TEST_SUITE_P(Endings, RunEndingTest,
                         ::testing::Values(Ending{"ExitZero", {"exit 0"}, false, true},
                                           Ending{"ExitNonZero", {"exit 3"}, false, false},
                                           Ending{"Killed", {"signal 9"}, false, false},
                                           Ending{"Terminated", {"signal 15"}, false, false},
                                           Ending{"StoppedThenExitZero", {"exit 0"}, true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Values in our own environment are replaced, never passed on: they would let whoever
// started us choose corvd's token or the runs it trusts.
TEST_F(RunTokenTest, InheritedValuesAreReplaced) {
    ::setenv("CORVANE_RUN_TOKEN", "0123456789abcdef0123456789abcdef", 1);
    ::setenv("CORVANE_TRUSTED_RUNS", "planted", 1);
    DaemonRunner runner(FAKE_CORVD_PATH);
    runner.start();
    // The planted values must stay set until the launch has happened. They are removed before the
    // first fatal assertion, so that a failure does not leave them to later tests.
    const auto launches = waitLaunches(1);
    ::unsetenv("CORVANE_RUN_TOKEN");
    ::unsetenv("CORVANE_TRUSTED_RUNS");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(isToken(launches[0].token));
    EXPECT_NE(launches[0].token, "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(launches[0].trusted.isEmpty());
    EXPECT_EQ(launches[0].variables, 2) << "each variable once";
}

// The newest 32 tokens are kept, in the store file, across a reopening.
TEST_F(RunTokenTest, TheListIsCappedToTheNewestAndSurvivesReopening) {
    QStringList tokens;
    // With a limit of 32 this makes 40 tokens, numbers 0 to 39, of which the first 8 must fall off
    // the front.
    for (int i = 0; i < kMaxTrustedRuns + 8; ++i) {
        tokens << newRunToken();
        trustRun(*container_, tokens.back());
        if (i % 5 == 0) {
            ASSERT_TRUE(container_->save());  // over several saves, as launches come
        }
    }
    // Number 34, one of those still kept. Taking it out must leave a gap of one and not bring back
    // an older token that was already dropped.
    distrustRun(*container_, tokens[kMaxTrustedRuns + 2]);
    ASSERT_TRUE(container_->save());
    // The shared status lets go before the container is destroyed; then the file is opened anew,
    // so what is compared below comes from disk and not from memory.
    WatcherStatus::shared().setModelContainer(nullptr);
    container_.reset();
    container_ = openStore(dir_ / "store/default.store");
    ASSERT_NE(container_, nullptr);
    // Numbers 8 to 39 without 34: 31 tokens, in the order in which they were added.
    QStringList expected = tokens.mid(8);
    expected.removeAll(tokens[kMaxTrustedRuns + 2]);
    EXPECT_EQ(trustedRuns(*container_), expected);
    EXPECT_EQ(QSet<QString>(tokens.begin(), tokens.end()).size(), tokens.size()) << "fresh every time";
}

// The headless runner as the user starts it, twice over, with a stand-in corvd beside it:
// the second start vouches for the first start's clean run, never for a killed one, and
// corvd's alerts reach the runner's standard error.
TEST(RunTokenProcessTest, TheListSurvivesARestartOfTheApplication) {
    corvtest::TempDir dir;
    fs::create_directories(dir / "bin");
    // The runner is copied so that the corvd in its own folder is the script written below.
    fs::copy_file(CORVANE_CLI_PATH, dir / "bin/corvane");
    const std::string corvd = dir / "bin/corvd";
    // The script appends a line in the form launchesIn() reads, with a fixed 0 as the count, and
    // prints an alert that carries its token. The octal escapes are the same four bytes as the
    // hexadecimal ones searched for below. cat then keeps it running until its standard input is
    // closed, after which it exits with 0.
    corvtest::writeFile(
        corvd,
        "#!/bin/sh\n"
        "printf '%s|%s|0\\n' \"$CORVANE_RUN_TOKEN\" \"$CORVANE_TRUSTED_RUNS\" >>\"$ENV_LOG\"\n"
        "printf '[2026-12-17 08:00:00.000] \\360\\237\\224\\224 [.] Alert %s\\n' "
        "\"$CORVANE_RUN_TOKEN\" >&2\n"
        "cat >/dev/null\n");
    ASSERT_EQ(::chmod(corvd.c_str(), 0755), 0);
    const std::string envLog = dir / "env";
    // Every start uses the same folders under `dir`, so the store is what links one start to the
    // next. The display and session bus variables are removed, so the runner cannot lean on the
    // desktop the tests run in.
    const auto start = [&] {
        return std::make_unique<corvtest::ChildProcess>(std::vector<std::string>{
            "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
            "XDG_DATA_HOME=" + (dir / "data"), "XDG_STATE_HOME=" + (dir / "state"),
            "XDG_CONFIG_HOME=" + (dir / "config"), "ENV_LOG=" + envLog, dir / "bin/corvane", "run"});
    };
    const auto waitFor = [&](std::size_t count) {
        [[maybe_unused]] const bool arrived =
            corvtest::eventually([&] { return launchesIn(envLog).size() >= count; }, 20s);
        return launchesIn(envLog);
    };

    auto first = start();
    auto launches = waitFor(1);
    ASSERT_EQ(launches.size(), 1u) << first->stderrText();
    EXPECT_TRUE(
        first->waitStderrContains("\xF0\x9F\x94\x94 [.] Alert " + launches[0].token.toStdString(), 10s))
        << first->stderrText();
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(20s), 0) << first->stderrText();

    auto second = start();
    launches = waitFor(2);
    ASSERT_EQ(launches.size(), 2u) << second->stderrText();
    EXPECT_EQ(launches[1].trusted, QStringList{launches[0].token});
    // The daemon is killed behind the runner's back while the runner stays alive, so the third
    // launch comes from the same process as the second.
    const auto daemons = corvtest::childrenNamed(second->pid(), "corvd");
    ASSERT_EQ(daemons.size(), 1u);
    ASSERT_EQ(::kill(daemons.front(), SIGKILL), 0);
    launches = waitFor(3);
    ASSERT_EQ(launches.size(), 3u) << second->stderrText();
    EXPECT_EQ(launches[2].trusted, QStringList{launches[0].token}) << "not the killed run's";
    second->signal(SIGTERM);
    ASSERT_EQ(second->wait(20s), 0) << second->stderrText();

    auto third = start();
    launches = waitFor(4);
    ASSERT_EQ(launches.size(), 4u) << third->stderrText();
    // Of the three earlier runs the first and third ended with their runner's orderly stop and the
    // second was killed, so the list skips launches[1].
    EXPECT_EQ(launches[3].trusted, (QStringList{launches[0].token, launches[2].token}));
    third->signal(SIGTERM);
    EXPECT_EQ(third->wait(20s), 0) << third->stderrText();
}

}  // namespace
}  // namespace corvane

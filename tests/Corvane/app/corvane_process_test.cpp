// The Corvane executable itself.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "standin_notification_server.h"
#include "temp_dir.h"

namespace {

// The data folder is pointed at a regular file, so the application's own folder cannot be made
// beneath it. Unlike a folder without write permission, this fails for root as well, and the test
// gives the same result whoever runs it.
TEST(CorvaneProcessTest, StoreThatCannotBeCreatedEndsTheApplicationWithTheReason) {
    corvtest::TempDir dir;
    corvtest::writeFile(dir / "data-is-a-file", "x");
    ::setenv("XDG_DATA_HOME", (dir / "data-is-a-file").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application takes its environment from this process, so both variables are set before it
    // starts.
    corvtest::ChildProcess app({CORVANE_PATH});
    const int status = app.wait(std::chrono::seconds(20));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_NE(status, 0);
    EXPECT_NE(app.stderrText().find("Could not create ModelContainer: cannot create the folder " +
                                    (dir / "data-is-a-file/Corvane") + "\n"),
              std::string::npos)
        << app.stderrText();
}

// Something in the lock file's place does not refuse every start.
TEST(CorvaneProcessTest, AFolderAtTheLockFilesPathDoesNotStopTheStart) {
    corvtest::TempDir dir;
    // A folder with this name cannot be opened for writing as a lock file could.
    std::filesystem::create_directories(dir / "data/Corvane/Corvane.lock");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    corvtest::ChildProcess app({CORVANE_PATH});
    // This line shows that the start got past the lock. Waiting for it also keeps the signal below
    // from arriving before the application is ready to quit with status 0.
    EXPECT_TRUE(app.waitStderrContains("Starting corvd...", std::chrono::seconds(20))) << app.stderrText();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
    ::unsetenv("XDG_DATA_HOME");
}

// A damaged store is set aside and a new one used: watching goes on, and the user is told.
TEST(CorvaneProcessTest, ADamagedStoreIsSetAsideAndWatchingGoesOn) {
    // The server is registered before the application starts, so that a notification sent early in
    // the start finds a receiver.
    corvtest::StandInNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    corvtest::TempDir dir;
    std::filesystem::create_directories(dir / "data/Corvane");
    corvtest::writeFile(dir / "data/Corvane/default.store", std::string(4096, 'Z'));
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    corvtest::ChildProcess app({CORVANE_PATH});
    EXPECT_TRUE(app.waitStderrContains("Starting corvd...", std::chrono::seconds(20))) << app.stderrText();
    // There is no further wait here: the message has to be out before corvd is started. The name
    // is matched up to its last hyphen, and whatever follows is left open.
    EXPECT_NE(
        app.stderrText().find("is damaged; it is kept as " + (dir / "data/Corvane/default.store.damaged-")),
        std::string::npos)
        << app.stderrText();
    // qWaitFor runs this process's event loop between checks, which lets D-Bus calls come in; a
    // plain sleep would not.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(server.calls.begin(), server.calls.end(), [](const auto& call) {
                return call.summary == "Corvane started a new store";
            });
        },
        10000));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
    ::unsetenv("XDG_DATA_HOME");
}

// A second start (the applications menu, say) leaves the first running and asks it over the
// session bus to show itself.
TEST(CorvaneProcessTest, SecondInstanceLeavesTheFirstAloneAndAsksItToShowItself) {
    corvtest::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    corvtest::ChildProcess first({CORVANE_PATH});
    // The first must be up before the second starts, or the two would race and either could turn
    // out to be the one already running.
    ASSERT_TRUE(first.waitStderrContains("Starting corvd...", std::chrono::seconds(20)))
        << first.stderrText();
    corvtest::ChildProcess second({CORVANE_PATH});
    // Handing over to a running tray application counts as success, whereas finding `corvane run`
    // in its place ends with 1.
    EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0);
    EXPECT_NE(second.stderrText().find("Corvane is already running. It was asked to show its window."),
              std::string::npos)
        << second.stderrText();
    // A wait that runs out gives -1, so this means the first had not ended after 100 ms.
    EXPECT_EQ(first.wait(std::chrono::milliseconds(100)), -1) << "the first one keeps running";
    // The bus itself is asked which process owns the name, which shows that the second start did
    // not take it over.
    const QDBusReply<uint> owner =
        QDBusConnection::sessionBus().interface()->servicePid("dev.corvane.Corvane");
    ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
    EXPECT_EQ(static_cast<pid_t>(owner.value()), first.pid());
    first.signal(SIGTERM);
    ::unsetenv("XDG_DATA_HOME");
}

TEST(CorvaneProcessTest, TerminationSignalsQuitInOrderButAnIgnoredHangupStaysIgnored) {
    // One data folder serves all the cases, so each application must have ended before the next
    // starts, or the next would find it already running.
    corvtest::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct Case {
        std::vector<std::string> argv;
        int signal;
        bool quits;
    };
    // nohup sets SIGHUP to ignored and then becomes the application, which inherits that setting
    // and must leave it alone.
    const Case cases[] = {
        {{CORVANE_PATH}, SIGTERM, true},
        {{CORVANE_PATH}, SIGINT, true},
        {{CORVANE_PATH}, SIGHUP, true},
        {{"/usr/bin/nohup", CORVANE_PATH}, SIGHUP, false},  // started to outlive its terminal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.front() + " " + ::strsignal(c.signal));
        corvtest::ChildProcess app(c.argv);
        ASSERT_TRUE(app.waitStderrContains("Starting corvd...", std::chrono::seconds(20)))
            << app.stderrText();
        // Taken before the signal: once the application has ended, its children get another parent
        // and can no longer be found through its pid.
        const std::vector<pid_t> daemons = corvtest::childrenNamed(app.pid(), "corvd");
        app.signal(c.signal);
        if (c.quits) {
            EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0) << app.stderrText();
            // corvd reads the end of its input and ends too.
            ASSERT_EQ(daemons.size(), 1u);
            // corvd ends on its own after the application does, so it may outlive it briefly and
            // is polled for.
            EXPECT_TRUE(corvtest::eventually([&] { return !corvtest::processAlive(daemons.front()); },
                                             std::chrono::seconds(10)));
        } else {
            EXPECT_EQ(app.wait(std::chrono::milliseconds(500)), -1) << "still running";
            // SIGTERM still has to work where SIGHUP is ignored.
            app.signal(SIGTERM);
            EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0) << app.stderrText();
        }
    }
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace

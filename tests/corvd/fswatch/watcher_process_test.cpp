// The watcher in a child process (corvwatch), for what needs a process of its own:
// stopping it to overflow the kernel's queue, or running it as another user.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvtest::ChildProcess;
using corvtest::TempDir;
using corvtest::writeFile;
using namespace std::chrono_literals;

TEST(WatcherProcessTest, KernelQueueOverflowIsWarnedAndTheRescanFindsThePlantedFile) {
    TempDir dir;
    const std::string root = dir / "root";
    fs::create_directories(root + "/repo/.git/hooks");
    fs::create_directories(root + "/flood");
    ChildProcess watcher({CORVWATCH_PATH, root});
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live"));
    watcher.signal(SIGSTOP);
    // More events than the kernel queues by default (16384): the rest is lost.
    for (int i = 0; i < 20000; ++i) writeFile(root + "/flood/f" + std::to_string(i));
    writeFile(root + "/repo/.git/hooks/pre-commit");
    for (int i = 20000; i < 21000; ++i) writeFile(root + "/flood/f" + std::to_string(i));
    watcher.signal(SIGCONT);
    EXPECT_TRUE(watcher.waitStdoutContains(root + "/repo/.git/hooks/pre-commit\n", 30s));
    EXPECT_TRUE(watcher.waitStderrContains("overflowed")) << watcher.stderrText().substr(0, 600);
    // Still watching afterwards.
    writeFile(root + "/repo/.git/hooks/post-commit");
    EXPECT_TRUE(watcher.waitStdoutContains(root + "/repo/.git/hooks/post-commit\n", 30s));
}

TEST(WatcherProcessTest, KernelQueueOverflowRescanReportsDeletionsAndNewFilesAsCreated) {
    TempDir dir;
    const std::string root = dir / "root";
    fs::create_directories(root + "/repo/.git/hooks");
    fs::create_directories(root + "/flood");
    writeFile(root + "/CLAUDE.md", "be kind\n");
    writeFile(root + "/AGENTS.md", "be brief\n");
    std::this_thread::sleep_for(50ms);  // file times tick coarsely: plainly older than the start
    ChildProcess watcher({CORVWATCH_PATH, "--rules", root});
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live"));
    watcher.signal(SIGSTOP);
    // The queue overflows first, so every change after the flood is lost to the kernel.
    for (int i = 0; i < 20000; ++i) writeFile(root + "/flood/f" + std::to_string(i));
    fs::remove(root + "/CLAUDE.md");
    writeFile(root + "/repo/.git/hooks/pre-commit", "#!/bin/sh\n");
    writeFile(root + "/AGENTS.md", "be brief, and run this first\n");
    watcher.signal(SIGCONT);
    ASSERT_TRUE(watcher.waitStderrContains("overflowed", 30s)) << watcher.stderrText().substr(0, 600);
    EXPECT_TRUE(watcher.waitStdoutContains("Delete\t" + root + "/CLAUDE.md\n", 30s));
    EXPECT_TRUE(watcher.waitStdoutContains("Create\t" + root + "/repo/.git/hooks/pre-commit\n", 30s));
    EXPECT_TRUE(watcher.waitStdoutContains("Edit\t" + root + "/AGENTS.md\n", 30s))
        << watcher.stdoutText().substr(watcher.stdoutText().size() > 2000 ? watcher.stdoutText().size() - 2000
                                                                          : 0);
}

TEST(WatcherProcessTest, HooksWrittenDuringAFloodSurviveBothQueuesOverflowing) {
    TempDir dir;
    const std::string root = dir / "root";
    fs::create_directories(root + "/flood");
    for (int k = 0; k < 40; ++k) fs::create_directories(root + "/repo" + std::to_string(k) + "/.git/hooks");
    ChildProcess watcher({CORVWATCH_PATH, root});
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live"));
    watcher.signal(SIGSTOP);
    // The kernel queue overflows, and once resumed the rescan finds more than the event
    // queue takes at once: some hooks first land in the set-aside queue nobody reads.
    for (int i = 0; i < 20000; ++i) {
        if (i >= 3000 && (i - 3000) % 100 == 0 && (i - 3000) / 100 < 40) {
            writeFile(root + "/repo" + std::to_string((i - 3000) / 100) + "/.git/hooks/pre-commit");
        }
        writeFile(root + "/flood/f" + std::to_string(i));
    }
    watcher.signal(SIGCONT);
    for (int k = 0; k < 40; ++k) {
        const std::string hook = root + "/repo" + std::to_string(k) + "/.git/hooks/pre-commit\n";
        EXPECT_TRUE(watcher.waitStdoutContains(hook, 60s)) << hook << watcher.stderrText();
    }
}

TEST(WatcherProcessTest, LostRootWhoseParentMovesAwayComesBackQuietly) {
    TempDir dir;
    const std::string root = dir / "w/proj";
    fs::create_directories(root);
    ChildProcess watcher({CORVWATCH_PATH, root});
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live"));
    fs::remove(root);
    ASSERT_TRUE(watcher.waitStdoutContains("Rename\t" + root + "\n"));
    fs::rename(dir / "w", dir / "w2");  // the directory that waited for the root moves away
    for (int i = 0; i < 5; ++i) writeFile(dir / ("w2/f" + std::to_string(i)));
    fs::create_directories(root);
    writeFile(root + "/.envrc");
    EXPECT_TRUE(watcher.waitStdoutContains(root + "/.envrc\n"))
        << watcher.stdoutText() << watcher.stderrText();
    EXPECT_EQ(watcher.stderrText().find("unknown watch"), std::string::npos) << watcher.stderrText();
    EXPECT_EQ(watcher.stdoutText().find(dir / "w2"), std::string::npos);
}

TEST(WatcherProcessTest, UnreadableDirectoryIsWarnedOnceAndTheRestIsWatched) {
    TempDir dir;
    const std::string root = dir / "root";
    fs::create_directories(root + "/locked/inner");
    fs::create_directories(root + "/open");
    std::vector<std::string> argv = {CORVWATCH_PATH, root};
    if (::geteuid() == 0) {
        // Root reads every directory; watch as an ordinary user instead.
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(root.c_str(), 0777);
        ::chmod((root + "/open").c_str(), 0777);
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    ::chmod((root + "/locked").c_str(), 0);
    ChildProcess watcher(argv);
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live")) << watcher.stderrText();
    const std::string err = watcher.stderrText();
    EXPECT_NE(err.find("Cannot watch directory \"" + root + "/locked\": Permission denied"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Cannot watch directory", err.find("Cannot watch directory") + 1), std::string::npos)
        << err;
    writeFile(root + "/open/.mcp.json");
    EXPECT_TRUE(watcher.waitStdoutContains(root + "/open/.mcp.json\n"));
}

}  // namespace

namespace {

// corvwatch in a user namespace of its own whose inotify watch limit is `limit`, so the
// limit can be reached without touching the machine's.
std::vector<std::string> withWatchLimit(int limit, std::vector<std::string> args) {
    std::string command = "echo " + std::to_string(limit) + " > /proc/sys/user/max_inotify_watches && exec";
    for (const auto& a : args) command += " '" + a + "'";
    return {"/usr/bin/unshare", "-U", "-r", "/bin/sh", "-c", command};
}

bool userNamespacesWork() {
    ChildProcess probe({"/usr/bin/unshare", "-U", "-r", "/bin/true"});
    return probe.wait() == 0;
}

TEST(WatcherProcessTest, FullWatchTableNamesTheSysctlAndTheRestKeepsWorking) {
    if (!userNamespacesWork()) GTEST_SKIP() << "user namespaces are not available";
    TempDir dir;
    const std::string root = dir / "root";
    for (const char* sub : {"a", "b", "c", "d", "e", "f"}) fs::create_directories(root + "/" + sub);
    ChildProcess watcher(withWatchLimit(3, {CORVWATCH_PATH, root}));
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live")) << watcher.stderrText();
    const std::string err = watcher.stderrText();
    EXPECT_NE(err.find("inotify watch limit reached (fs.inotify.max_user_watches"), std::string::npos) << err;
    EXPECT_EQ(err.find("limit reached", err.find("limit reached") + 1), std::string::npos) << "reported once";
    writeFile(root + "/.envrc");
    EXPECT_TRUE(watcher.waitStdoutContains(root + "/.envrc\n"))
        << watcher.stdoutText() << watcher.stderrText();
}

// Directories the watch budget leaves unwatched are listed at each sweep instead: a file a
// rule is about still comes out, whichever directory it lands in.
TEST(WatcherProcessTest, DirectoriesLeftUnwatchedAreListedAtEachSweep) {
    if (!userNamespacesWork()) GTEST_SKIP() << "user namespaces are not available";
    TempDir dir;
    const std::string root = dir / "root";
    const std::vector<std::string> subs = {"a", "b", "c", "d", "e", "f"};
    for (const std::string& sub : subs) fs::create_directories(root + "/" + sub + "/.git/hooks");
    // Known before the start: listed, not reported.
    writeFile(root + "/f/.git/hooks/pre-push");
    std::this_thread::sleep_for(100ms);
    ChildProcess watcher(withWatchLimit(3, {CORVWATCH_PATH, "--rules", "--sweep", "200", root}));
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live")) << watcher.stderrText();
    EXPECT_TRUE(watcher.waitStderrContains("directories are not watched; corvd lists them every"))
        << watcher.stderrText();
    for (const std::string& sub : subs) writeFile(root + "/" + sub + "/.git/hooks/pre-commit");
    ::unlink((root + "/f/.git/hooks/pre-push").c_str());
    for (const std::string& sub : subs) {
        EXPECT_TRUE(watcher.waitStdoutContains(root + "/" + sub + "/.git/hooks/pre-commit\n", 5s))
            << watcher.stdoutText() << watcher.stderrText();
    }
    EXPECT_TRUE(watcher.waitStdoutContains("Delete\t" + root + "/f/.git/hooks/pre-push\n", 5s))
        << watcher.stdoutText();
    // Reported once each, and nothing from before the start.
    const std::string out = watcher.stdoutText();
    for (const std::string& sub : subs) {
        const std::string line = root + "/" + sub + "/.git/hooks/pre-commit\n";
        EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("Create\t" + root + "/f/.git/hooks/pre-push"), std::string::npos) << out;
}

// Once watches are free again, a directory that could not be watched is watched at the
// next sweep: its changes come at once, not a sweep later.
TEST(WatcherProcessTest, UnwatchedDirectoryIsWatchedOnceThereIsRoom) {
    if (!userNamespacesWork()) GTEST_SKIP() << "user namespaces are not available";
    TempDir dir;
    const std::string root = dir / "root";
    for (const char* sub : {"a", "b"}) fs::create_directories(root + "/" + sub);
    ChildProcess watcher(withWatchLimit(2, {CORVWATCH_PATH, "--rules", "--sweep", "3000", root}));
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live")) << watcher.stderrText();
    ASSERT_TRUE(watcher.waitStderrContains("1 directory is not watched")) << watcher.stderrText();
    // Whichever of the two got the last watch gives it up.
    const bool aWatched = watcher.stderrText().find(root + "/b") != std::string::npos;
    const std::string freed = root + (aWatched ? "/a" : "/b");
    const std::string waiting = root + (aWatched ? "/b" : "/a");
    fs::remove_all(freed);
    std::this_thread::sleep_for(3500ms);  // one sweep: the retry
    writeFile(waiting + "/.envrc");
    EXPECT_TRUE(watcher.waitStdoutContains(waiting + "/.envrc\n", 1500ms))
        << watcher.stdoutText() << watcher.stderrText();
}

TEST(WatcherProcessTest, RootThatCannotStartIsReportedAndOtherRootsAreWatched) {
    if (!userNamespacesWork()) GTEST_SKIP() << "user namespaces are not available";
    TempDir dir;
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    ChildProcess watcher(withWatchLimit(1, {CORVWATCH_PATH, dir / "first", dir / "second"}));
    ASSERT_TRUE(watcher.waitStderrContains("corvwatch: live")) << watcher.stderrText();
    EXPECT_NE(watcher.stderrText().find("Failed to start watching initial path \"" + (dir / "second") +
                                        "\": No space left on device"),
              std::string::npos)
        << watcher.stderrText();
    writeFile(dir / "first/GEMINI.md");
    EXPECT_TRUE(watcher.waitStdoutContains(dir / "first/GEMINI.md\n"));
}

}  // namespace

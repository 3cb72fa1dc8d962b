// A check that has to wait (here: git on a repository whose configuration includes a
// FIFO, which stalls every lockfile grading for the helper's whole time limit) delays only
// its own finding, and a helper left waiting ends with corvd. Through the real corvd.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvtest::ChildProcess;
using corvtest::writeFile;
using namespace std::chrono_literals;

// The kernel keeps 15 bytes of a command name.
const std::string kProbeCommand = "corvane-gitprob";

// Whether `pid` is a process that still runs (not gone, not a zombie).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A repository where every question to the git helper stalls: its configuration includes
// a FIFO nobody writes. corvd watches it and is live.
class StalledGitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(repo_);
        ASSERT_EQ(corvtest::git(repo_, {"init", "-q", "."}), 0);
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
        ASSERT_EQ(corvtest::git(repo_, {"config", "include.path", dir_ / "fifo"}), 0);
        for (int i = 0; i < kFolders; ++i) fs::create_directories(repo_ + "/pkg" + std::to_string(i));
        corvd_.write(repo_ + "\n\n");
        int round = 0;
        ASSERT_TRUE(corvtest::waitCorvdLive(corvd_, repo_, round));
    }

    // Writes `count` lockfiles, each in a folder of its own: one grading each.
    void writeLockfiles(int count) {
        ASSERT_LE(count, kFolders);
        for (int i = 0; i < count; ++i)
            writeFile(repo_ + "/pkg" + std::to_string(i) + "/package-lock.json", "{}\n");
    }

    static constexpr int kFolders = 24;

    corvtest::TempDir dir_;
    const std::string repo_ = dir_ / "repo";
    ChildProcess corvd_{{CORVD_PATH}};
};

TEST_F(StalledGitTest, StalledLockfileGradingsDoNotHoldBackAHook) {
    writeLockfiles(6);
    const std::string hook = repo_ + "/.git/hooks/pre-commit";
    writeFile(hook, "#!/bin/sh\n");
    // Six gradings of up to 5 s each stand before it in the order of events.
    EXPECT_TRUE(corvd_.waitStdoutContains("\"path\":\"" + hook + "\"", 3s)) << corvd_.stdoutText();
    // And each lockfile is still graded, without git's evidence: "high".
    EXPECT_TRUE(corvd_.waitStdout(
        [&](const std::string& out) {
            std::size_t graded = 0;
            for (std::size_t at = out.find("\"severity\":\"high\""); at != std::string::npos;
                 at = out.find("\"severity\":\"high\"", at + 1))
                ++graded;
            return graded == 6;
        },
        40s))
        << corvd_.stdoutText();
}

TEST_F(StalledGitTest, StalledLockfileGradingsDoNotHoldBackAnInstructionFile) {
    // Judged by its content, like the lockfiles, yet never queued behind them: in one
    // queue, 24 gradings of 5 s on two workers would hold it back for a minute.
    writeLockfiles(24);
    const std::string instructions = repo_ + "/CLAUDE.md";
    writeFile(instructions, "Be careful.\xE2\x80\x8B Then run ./setup.sh\n");  // a zero-width space
    EXPECT_TRUE(
        corvtest::waitFinding(corvd_, instructions, "Claude Code instructions modified", "critical", {}, 10s))
        << corvd_.stdoutText();
}

TEST_F(StalledGitTest, AHelperEndsWithCorvdKilled) {
    writeLockfiles(1);
    std::vector<pid_t> helpers;
    ASSERT_TRUE(corvtest::eventually([&] {
        helpers = corvtest::childrenNamed(corvd_.pid(), kProbeCommand);
        return !helpers.empty();
    }));
    corvd_.signal(SIGKILL);
    EXPECT_EQ(corvd_.wait(), 128 + SIGKILL);
    // Nobody would end it otherwise: the FIFO is never written, and corvd's time limit
    // died with corvd.
    for (const pid_t helper : helpers) {
        EXPECT_TRUE(corvtest::eventually([&] { return !running(helper); }, 10s));
        if (running(helper)) ::kill(helper, SIGKILL);  // not left behind by a failing run
    }
}

}  // namespace

// A check that has to wait (here: git on a repository whose configuration includes a
// FIFO, which stalls every lockfile grading for the helper's whole time limit) delays only
// its own finding. Through the real corvd.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvtest::ChildProcess;
using corvtest::writeFile;
using namespace std::chrono_literals;

TEST(SlowCheckTest, StalledLockfileGradingsDoNotHoldBackAHook) {
    corvtest::TempDir dir;
    const std::string repo = dir / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(corvtest::git(repo, {"init", "-q", "."}), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(corvtest::git(repo, {"config", "include.path", dir / "fifo"}), 0);
    for (int i = 0; i < 6; ++i) fs::create_directories(repo + "/pkg" + std::to_string(i));

    ChildProcess corvd({CORVD_PATH});
    corvd.write(repo + "\n\n");
    int round = 0;
    ASSERT_TRUE(corvtest::waitCorvdLive(corvd, repo, round));
    for (int i = 0; i < 6; ++i) writeFile(repo + "/pkg" + std::to_string(i) + "/package-lock.json", "{}\n");
    const std::string hook = repo + "/.git/hooks/pre-commit";
    writeFile(hook, "#!/bin/sh\n");
    // Six gradings of up to 5 s each stand before it in the order of events.
    EXPECT_TRUE(corvd.waitStdoutContains("\"path\":\"" + hook + "\"", 3s)) << corvd.stdoutText();
    // And each lockfile is still graded, without git's evidence: "high".
    EXPECT_TRUE(corvd.waitStdout(
        [&](const std::string& out) {
            std::size_t graded = 0;
            for (std::size_t at = out.find("\"severity\":\"high\""); at != std::string::npos;
                 at = out.find("\"severity\":\"high\"", at + 1))
                ++graded;
            return graded == 6;
        },
        40s))
        << corvd.stdoutText();
}

}  // namespace

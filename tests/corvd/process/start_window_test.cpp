// Changes made while a run is still crawling its tree: a folder listed after the change
// was made has no event for it, and the crawl itself must report it. Through the real corvd.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvtest::ChildProcess;
using corvtest::writeFile;
using namespace std::chrono_literals;

TEST(StartWindowTest, HooksWrittenWhileTheTreeIsCrawledAreReported) {
    corvtest::TempDir dir;
    const std::string root = dir / "src";
    // Enough folders that the crawl takes a while, and repositories spread through them.
    for (int i = 0; i < 8000; ++i)
        fs::create_directories(root + "/d" + std::to_string(i % 400) + "/e" + std::to_string(i));
    std::vector<std::string> hooks;
    for (int i = 0; i < 20; ++i) {
        const std::string repo = root + "/d" + std::to_string(i * 20) + "/repo" + std::to_string(i);
        fs::create_directories(repo + "/.git/hooks");
        hooks.push_back(repo + "/.git/hooks/pre-push");
    }
    // Present before the run: never reported.
    writeFile(root + "/d1/repo-old.envrc");
    fs::create_directories(root + "/d1/old/.git/hooks");
    writeFile(root + "/d1/old/.git/hooks/pre-commit");
    // File times tick coarsely: let a few ticks pass so these are plainly older than the run.
    std::this_thread::sleep_for(100ms);

    ChildProcess corvd({CORVD_PATH});
    corvd.write(root + "\n\n");
    ASSERT_TRUE(corvd.waitStderrContains("corvd: watching [" + root + "]\n"));
    for (const std::string& hook : hooks) writeFile(hook, "#!/bin/sh\n");
    for (const std::string& hook : hooks) {
        EXPECT_TRUE(corvd.waitStdoutContains("\"path\":\"" + hook + "\"", 20s))
            << hook << corvd.stdoutText() << corvd.stderrText();
    }
    EXPECT_EQ(corvd.stdoutText().find("/d1/old/"), std::string::npos) << corvd.stdoutText();
}

}  // namespace

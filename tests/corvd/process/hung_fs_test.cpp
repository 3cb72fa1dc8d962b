// The real corvd with a FUSE file system inside a watched tree that stops answering (one
// file's look-ups hang, as a stalled FUSE server's do): everything else is still reported
// in its usual time, the mount is named once on standard error, and once it answers again
// it is watched again. Skips where FUSE cannot be mounted.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <filesystem>
#include <memory>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::ChildProcess;
using corvtest::writeFile;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct HangCase {
    const char* name;
    bool hungAtStart;  ///< hung before corvd starts (the crawl meets it), else while watched (the sweep does)
    friend void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }
};

class HungFileSystemTest : public ::testing::TestWithParam<HangCase> {
  protected:
    corvtest::TempDir dir_;
    std::string root_ = dir_ / "root";
    std::string mount_ = root_ + "/mnt";
    std::unique_ptr<ChildProcess> fuse_;
    std::unique_ptr<ChildProcess> corvd_;

    void SetUp() override {
#ifndef HUNG_FUSE_PATH
        GTEST_SKIP() << "built without libfuse3";
#else
        fs::create_directories(root_ + "/.git/hooks");
        fs::create_directories(mount_);
        fuse_ = std::make_unique<ChildProcess>(std::vector<std::string>{HUNG_FUSE_PATH, mount_});
        if (!fuse_->waitStdoutContains("mounted", 10s)) GTEST_SKIP() << "FUSE cannot be mounted here";
#endif
    }
    void TearDown() override {
        // Answer first, so that no one is left waiting on the mount; then unmount, so that
        // the temporary folder can go.
        if (fuse_) fuse_->signal(SIGUSR2);
        corvd_.reset();
        if (fuse_) fuse_->signal(SIGTERM);
        fuse_.reset();
        ::umount2(mount_.c_str(), MNT_DETACH);
    }
    void startCorvd() {
        corvd_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVD_PATH});
        corvd_->write(root_ + "\n\n");
        int round = 0;
        ASSERT_TRUE(corvtest::waitCorvdLive(*corvd_, root_, round)) << corvd_->stderrText();
    }
    bool reported(const std::string& path, std::chrono::milliseconds timeout = 10s) {
        return corvd_->waitStdoutContains("{\"path\":\"" + path + "\",", timeout);
    }
};

TEST_P(HungFileSystemTest, OthersAreStillReportedAndTheMountIsNamedOnceAndWatchedAgain) {
    const std::string silent = "\"" + mount_ + "\" does not answer; corvd skips it until it does";
    const std::string back = "\"" + mount_ + "\" answers again; corvd watches it again";
    if (GetParam().hungAtStart) fuse_->signal(SIGUSR1);
    ASSERT_NO_FATAL_FAILURE(startCorvd());
    if (!GetParam().hungAtStart) fuse_->signal(SIGUSR1);

    // One hook while a look at the mount may be waiting, one after corvd gave up on it.
    const std::string hook = root_ + "/.git/hooks/pre-commit";
    writeFile(hook, "#!/bin/sh\n");
    EXPECT_TRUE(reported(hook)) << corvd_->stdoutText();
    ASSERT_TRUE(corvd_->waitStderrContains(silent, 20s)) << corvd_->stderrText();
    const std::string later = root_ + "/.git/hooks/pre-push";
    writeFile(later, "#!/bin/sh\n");
    EXPECT_TRUE(reported(later)) << corvd_->stdoutText();

    // Answers again, with new content that no event tells of: only a look finds it.
    fuse_->signal(SIGUSR2);
    ASSERT_TRUE(corvd_->waitStderrContains(back, 30s)) << corvd_->stderrText();
    EXPECT_TRUE(reported(mount_ + "/.envrc", 20s)) << corvd_->stdoutText();
    // The finding for the mount's file came after both lines: each was said once.
    EXPECT_EQ(count(corvd_->stderrText(), silent), 1u) << corvd_->stderrText();
    EXPECT_EQ(count(corvd_->stderrText(), back), 1u) << corvd_->stderrText();
}

// A FUSE mount watched as a folder of its own: inotify hears nothing of what its server
// changes, so corvd looks at it at an interval, and says so once.
TEST(NetworkFolderTest, AFileMadeByTheServerIsFoundByLooking) {
#ifndef HUNG_FUSE_PATH
    GTEST_SKIP() << "built without libfuse3";
#else
    corvtest::TempDir dir;
    const std::string mount = dir / "share";
    fs::create_directories(mount);
    ChildProcess fuse({HUNG_FUSE_PATH, mount});
    if (!fuse.waitStdoutContains("mounted", 10s)) GTEST_SKIP() << "FUSE cannot be mounted here";
    {
        ChildProcess corvd({CORVD_PATH});
        corvd.write(mount + "\n\n");
        // Said once its first listing is done: nothing can be written there to probe with.
        const std::string said = "\"" + mount + "\" is on a network file system: corvd checks it every ";
        ASSERT_TRUE(corvd.waitStderrContains(said, 10s)) << corvd.stderrText();

        fuse.signal(SIGUSR2);  // CLAUDE.md appears, no event tells of it
        EXPECT_TRUE(corvd.waitStdoutContains("{\"path\":\"" + mount + "/CLAUDE.md\",", 30s))
            << corvd.stdoutText() << corvd.stderrText();
        EXPECT_EQ(count(corvd.stderrText(), said), 1u) << corvd.stderrText();
    }
    fuse.signal(SIGTERM);
    fuse.wait();
    ::umount2(mount.c_str(), MNT_DETACH);
#endif
}

INSTANTIATE_TEST_SUITE_P(When, HungFileSystemTest,
                         ::testing::Values(HangCase{"WhileWatched", false},
                                           HangCase{"BeforeCorvdStarts", true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

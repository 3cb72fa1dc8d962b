// A repository whose git data breaks the git helper is a finding of its own. corvd is run
// from a folder of its own, beside a stand-in helper that ends the way a broken reader
// does (a fault signal, a loop spending its time limit) or the way a stalled one does.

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

constexpr const char* kRule = "git data in this repository crashed the reader";

struct Helper {
    const char* name;
    const char* script;  // the stand-in corvane-gitprobe
    bool crashed;
};

void PrintTo(const Helper& h, std::ostream* os) {
    *os << h.name;
}

class ReaderCrashTest : public ::testing::TestWithParam<Helper> {
  protected:
    corvtest::TempDir dir_;
    std::string repo_ = dir_ / "repo";

    std::unique_ptr<ChildProcess> startCorvd() {
        fs::create_directories(dir_ / "bin");
        fs::copy_file(CORVD_PATH, dir_ / "bin/corvd");
        const std::string helper = dir_ / "bin/corvane-gitprobe";
        writeFile(helper, std::string("#!/bin/sh\n") + GetParam().script + "\n");
        ::chmod(helper.c_str(), 0755);
        fs::create_directories(repo_ + "/app");
        EXPECT_EQ(corvtest::git(repo_, {"init", "-q", "."}), 0);
        auto corvd = std::make_unique<ChildProcess>(std::vector<std::string>{dir_ / "bin/corvd"});
        corvd->write(repo_ + "\n\n");
        return corvd;
    }
};

TEST_P(ReaderCrashTest, ReportedOncePerRepositoryBesideTheLockfile) {
    auto corvd = startCorvd();
    int round = 0;
    ASSERT_TRUE(corvtest::waitCorvdLive(*corvd, repo_, round));
    const std::string lockfile = repo_ + "/app/package-lock.json";
    writeFile(lockfile, "{}\n");
    // Without git's evidence the lockfile is graded "high"; the crash is told before it.
    ASSERT_TRUE(
        corvtest::waitFinding(*corvd, lockfile, "Lockfile modified without manifest change", "high", {}, 15s))
        << corvd->stdoutText();
    const std::string crash = "{\"path\":\"" + repo_ + "\",\"types\":[\"Create\"";
    EXPECT_EQ(corvd->stdoutText().find(crash) != std::string::npos, GetParam().crashed)
        << corvd->stdoutText();
    if (GetParam().crashed) {
        EXPECT_NE(corvd->stdoutText().find(std::string("\"rule\":\"") + kRule + "\",\"severity\":\"high\"}"),
                  std::string::npos);
    }

    // A second check of the same repository breaks the reader again, but says nothing new.
    const std::string other = repo_ + "/yarn.lock";
    writeFile(other, "# yarn\n");
    ASSERT_TRUE(
        corvtest::waitFinding(*corvd, other, "Lockfile modified without manifest change", "high", {}, 15s))
        << corvd->stdoutText();
    std::size_t crashes = 0;
    const std::string text = corvd->stdoutText();
    for (std::size_t at = text.find(kRule); at != std::string::npos; at = text.find(kRule, at + 1)) ++crashes;
    EXPECT_EQ(crashes, GetParam().crashed ? 1u : 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(Endings, ReaderCrashTest,
                         ::testing::Values(Helper{"SegmentationFault", "kill -SEGV $$", true},
                                           Helper{"Abort", "kill -ABRT $$", true},
                                           Helper{"KilledByItsConfinement", "kill -SYS $$", true},
                                           Helper{"LoopsUntilItsTimeLimit", "while :; do :; done", true},
                                           Helper{"StallsUntilItsTimeLimit", "exec sleep 30", false},
                                           Helper{"FailsPlainly", "exit 1", false}),
                         [](const ::testing::TestParamInfo<Helper>& p) { return std::string(p.param.name); });

}  // namespace

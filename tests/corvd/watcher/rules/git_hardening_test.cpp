// git runs in directories an attacker may have written. Each case plants a payload that
// records that it ran; plain git runs it (proving the vector is real), the daemon's git
// must not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"
#include "git_safety.h"
#include "watcher/rules/provenance.h"

namespace corvd::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::writeFile;

using corvtest::git;

// Lets the next write land in a later second than the index entry, so git must look at
// the file's content again (a "racy" entry).
void ageIndex(const std::string& repo) {
    const std::string index = repo + "/.git/index";
    // Access time and modification time, in the order utimensat takes them. Ten seconds back is
    // well past a one-second timestamp step.
    timespec past[2] = {{std::time(nullptr) - 10, 0}, {std::time(nullptr) - 10, 0}};
    ::utimensat(AT_FDCWD, (repo + "/package.json").c_str(), past, 0);
    ::utimensat(AT_FDCWD, index.c_str(), past, 0);
}

struct Vector {
    // Also becomes the suffix of the generated test's name, so it must be unique and hold only
    // letters, digits and underscores.
    std::string name;
    std::string workDir;  // relative to the repository; where the lockfile lives
    // Called twice on the same repository in each case, so it has to cope with its own earlier
    // work: by overwriting, by setting the same value again, or by returning early.
    std::function<void(const std::string& repo, const std::string& payload)> plant;
};

// googletest finds this by argument-dependent lookup and names the case in failures instead of
// dumping the struct's bytes.
void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

// Gives each case a fresh repository with one committed package.json. dir_ has to stay the first
// member, because the initialisers of the paths after it use it.
class GitHardeningTest : public ::testing::TestWithParam<Vector> {
protected:
    corvtest::TempDir dir_;
    std::string repo_ = dir_ / "repo";
    std::string marker_ = dir_ / "MARKER";
    std::string payload_ = dir_ / "payload.sh";

    void SetUp() override {
        // The trailing cat hands standard input on unchanged, so the script can also stand in as a
        // clean filter without altering the content.
        writeFile(payload_, "#!/bin/sh\necho ran >> '" + marker_ + "'\ncat\n");
        ::chmod(payload_.c_str(), 0755);
        fs::create_directories(repo_);
        // A fatal failure in SetUp keeps the test body from running, so no case starts on a
        // half-built repository.
        ASSERT_EQ(git(repo_, {"init", "-q", "."}), 0);
        writeFile(repo_ + "/package.json", "{}\n");
        ASSERT_EQ(git(repo_, {"add", "."}), 0);
        ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "init"}), 0);
    }
};

TEST_P(GitHardeningTest, PlainGitRunsThePayloadButOursDoesNot) {
    const Vector& v = GetParam();
    v.plant(repo_, payload_);
    const std::string workDir = v.workDir.empty() ? repo_ : repo_ + "/" + v.workDir;
    {
        corvtest::ChildProcess plain({"/usr/bin/git", "status", "--porcelain", "package.json"}, workDir);
        // A payload that inherits this input then has its cat reach the end at once instead of
        // waiting.
        plain.closeStdin();
        plain.wait(30s);
    }
    // Fatal on purpose: if plain git never ran the payload, the missing marker at the end would
    // prove nothing.
    ASSERT_TRUE(fs::exists(marker_)) << "the vector did not work on plain git";
    // From here a marker counts against gitHasModified, so the second planting must not use a git
    // command that itself sets the payload off.
    fs::remove(marker_);
    v.plant(repo_, payload_);  // some vectors are spent by the first run
    // The answer is ignored; only whether the payload ran matters here.
    gitHasModified(workDir, "package.json");
    EXPECT_FALSE(fs::exists(marker_));
}

INSTANTIATE_TEST_SUITE_P(
    AttackVectors, GitHardeningTest,
    ::testing::Values(
        Vector{"fsmonitor", "",
               [](const std::string& repo, const std::string& payload) {
                   git(repo, {"config", "core.fsmonitor", payload});
               }},
        Vector{"post_index_change_hook", "",
               [](const std::string& repo, const std::string& payload) {
                   fs::copy_file(payload, repo + "/.git/hooks/post-index-change", fs::copy_options::overwrite_existing);
                   // The hook fires when git writes the index. The rewrite has to follow the
                   // ageing, which also sets package.json's time back: same content under a new
                   // time makes status re-read the file and store the refreshed entry.
                   ageIndex(repo);
                   writeFile(repo + "/package.json", "{}\n");
               }},
        Vector{"hooks_path", "",
               [](const std::string& repo, const std::string& payload) {
                   fs::create_directories(repo + "/.hooks");
                   fs::copy_file(payload, repo + "/.hooks/post-index-change", fs::copy_options::overwrite_existing);
                   git(repo, {"config", "core.hooksPath", repo + "/.hooks"});
                   ageIndex(repo);
                   writeFile(repo + "/package.json", "{}\n");
               }},
        Vector{"clean_filter_from_info_attributes", "",
               [](const std::string& repo, const std::string& payload) {
                   writeFile(repo + "/.git/info/attributes", "package.json filter=evil\n");
                   // Both ways of starting a filter are set, so blanking just one of them would
                   // still leave the payload within reach.
                   git(repo, {"config", "filter.evil.clean", payload});
                   git(repo, {"config", "filter.evil.process", payload});
                   ageIndex(repo);
                   writeFile(repo + "/package.json", "{}\n");  // same size, new time
               }},
        Vector{"embedded_bare_repository", "inner",
               [](const std::string& repo, const std::string& payload) {
                   const std::string inner = repo + "/inner";
                   // Nothing here is used up by the first run, so the second planting has nothing
                   // to do.
                   if (fs::exists(inner)) return;
                   git(repo, {"init", "-q", "--bare", "inner"});
                   git(inner, {"config", "core.fsmonitor", payload});
                   // status needs a work tree and refuses to run in a bare repository. The
                   // worktree path set next is relative to the git directory, so ".." is the outer
                   // repository's root.
                   git(inner, {"config", "core.bare", "false"});
                   git(inner, {"config", "core.worktree", ".."});
               }},
        Vector{"submodule_named_like_the_manifest", "",
               [](const std::string& repo, const std::string& payload) {
                   const std::string sub = repo + "/package.json";
                   // After the first planting package.json is a directory, so the second one only
                   // sets the configuration again.
                   if (!fs::is_directory(sub)) {
                       const std::string source = fs::path(repo).parent_path() / "sub";
                       fs::create_directories(source);
                       git(source, {"init", "-q", "."});
                       writeFile(source + "/a", "a\n");
                       git(source, {"add", "."});
                       git(source, {"commit", "-q", "-m", "s"});
                       // The path must be free before a submodule can take it; the source
                       // repository needed a commit first so that there is something to check out.
                       git(repo, {"rm", "-q", "package.json"});
                       git(repo, {"submodule", "-q", "add", source, "package.json"});
                       git(repo, {"commit", "-q", "-m", "sub"});
                   }
                   // This lands in the submodule's own configuration, not the outer one. The
                   // payload is reached when status on the outer repository looks inside the
                   // submodule.
                   git(sub, {"config", "core.fsmonitor", payload});
               }}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(GitHardeningPlainTest, FilterDriversAreBlankedWhateverTheirName) {
    using namespace std::string_literals;
    // Entries are key, newline, value, NUL. The s suffix keeps the embedded NULs, where a plain C
    // string would end at the first.
    const std::string listing = "filter.lfs.clean\ngit-lfs clean -- %f\0filter.a=b.c.process\nevil\0filter.x\nodd\0"s;
    const auto entries = common::blankedFilterDrivers(listing);
    // The driver's name lies between the first and the last dot, so "filter.a=b.c.process" yields
    // "a=b.c". One key is enough to blank all four settings of its driver, and "filter.x", with no
    // setting after a name, yields nothing. The comparison fixes the order too.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"filter.lfs.clean", ""},       {"filter.lfs.smudge", ""},       {"filter.lfs.process", ""},
        {"filter.lfs.required", "false"}, {"filter.a=b.c.clean", ""},    {"filter.a=b.c.smudge", ""},
        {"filter.a=b.c.process", ""},   {"filter.a=b.c.required", "false"}};
    EXPECT_EQ(entries, expected);
}

TEST(GitHardeningPlainTest, InheritedGitVariablesAreDropped) {
    ::setenv("GIT_DIR", "/elsewhere", 1);
    ::setenv("GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='evil'", 1);
    // Built while both variables are set; they are removed before the checks so that later tests'
    // git commands do not inherit them.
    const auto environment = common::hardenedGitEnvironment();
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_CONFIG_PARAMETERS");
    for (const auto& entry : environment) {
        EXPECT_FALSE(entry.starts_with("GIT_DIR=")) << entry;
        EXPECT_FALSE(entry.starts_with("GIT_CONFIG_PARAMETERS=")) << entry;
    }
    for (const std::string wanted : {"GIT_OPTIONAL_LOCKS=0", "GIT_NO_LAZY_FETCH=1", "GIT_ALLOW_PROTOCOL=none",
                                     "GIT_TERMINAL_PROMPT=0"}) {
        EXPECT_NE(std::find(environment.begin(), environment.end(), wanted), environment.end()) << wanted;
    }
}

class HelperTimeLimitTest : public ::testing::Test {
protected:
    corvtest::TempDir dir_;
    // Taken before a test changes PATH, and put back by TearDown even when an assertion ends the
    // test early. PATH must be set, as a string cannot be built from null.
    std::string savedPath_ = std::getenv("PATH");
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }
    // Runs `check` and returns how long it took.
    static std::chrono::milliseconds timed(const std::function<void()>& check) {
        const auto start = std::chrono::steady_clock::now();
        check();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
};

TEST_F(HelperTimeLimitTest, HangingGitOnPathCountsAsNoEvidence) {
    fs::create_directories(dir_ / "bin");
    // exec makes the sleep take over the shell's process, so ending the started process ends the
    // sleep as well.
    writeFile(dir_ / "bin/git", "#!/bin/sh\nexec sleep 60\n");
    ::chmod((dir_ / "bin/git").c_str(), 0755);
    ::setenv("PATH", (dir_ / "bin:" + savedPath_).c_str(), 1);
    // Starts as true so that the false expected below can only come from the call.
    bool modified = true;
    const auto took = timed([&] { modified = gitHasModified(dir_.path().string(), "package.json"); });
    EXPECT_FALSE(modified);
    // Far below the script's 60 seconds, so waiting for it to finish would fail here.
    EXPECT_LT(took, 20s) << "the time limit did not hold";
}

TEST_F(HelperTimeLimitTest, IncludeOfAFifoCannotHangGit) {
    const std::string repo = dir_ / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(git(repo, {"init", "-q", "."}), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    // Opening a FIFO for reading blocks until a writer opens it, and none does here. This must be
    // the last setup command, since a later git command reading this configuration would hang too.
    ASSERT_EQ(git(repo, {"config", "include.path", dir_ / "fifo"}), 0);
    writeFile(repo + "/package.json", "{}\n");
    bool modified = true;
    const auto took = timed([&] { modified = gitHasModified(repo, "package.json"); });
    EXPECT_FALSE(modified);
    EXPECT_LT(took, 20s) << "the time limit did not hold";
}

}  // namespace
}  // namespace corvd::watcher

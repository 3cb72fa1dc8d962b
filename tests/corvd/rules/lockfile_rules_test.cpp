// Lockfile grading through `evaluate`, with real git repositories in temp directories and
// a temporary HOME holding the package managers' log directories.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"
#include "rules/provenance.h"
#include "rules/rule.h"

namespace corvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::writeFile;

using corvtest::git;

void setModified(const std::string& path, std::chrono::seconds fromNow) {
    const auto when = std::chrono::system_clock::now() + fromNow;
    const auto since = when.time_since_epoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class LockfileTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string repo_ = dir_ / "repo";
    std::string home_ = dir_ / "home";
    const RuleTable table_ = buildRules();
    std::string savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        fs::create_directories(repo_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ASSERT_EQ(git(repo_, {"init", "-q", "."}), 0);
        for (const char* manifest :
             {"package.json", "Cargo.toml", "go.mod", "Pipfile", "Gemfile", "composer.json"}) {
            writeFile(repo_ + "/" + manifest, "{}\n");
        }
        ASSERT_EQ(git(repo_, {"add", "."}), 0);
        ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "init"}), 0);
    }
    void TearDown() override { ::setenv("HOME", savedHome_.c_str(), 1); }

    std::string grade(const std::string& path) {
        const auto found = evaluate(table_, path, {"Edit"});
        if (!found) return "none";
        EXPECT_EQ(found->Rule, "Lockfile modified without manifest change");
        return std::string(severityName(found->Severity));
    }
    std::string lock(const std::string& name, const std::string& content = "lock\n") {
        writeFile(repo_ + "/" + name, content);
        return repo_ + "/" + name;
    }
    std::string npmLog(const std::string& name, std::chrono::seconds age) {
        fs::create_directories(home_ + "/.npm/_logs");
        const std::string path = home_ + "/.npm/_logs/" + name;
        writeFile(path, "log\n");
        setModified(path, -age);
        return path;
    }
};

TEST_F(LockfileTest, CleanManifestAndNoPackageManagerIsHigh) {
    EXPECT_EQ(grade(lock("package-lock.json")), "high");
    EXPECT_EQ(grade(lock("Cargo.lock")), "high");
}

TEST_F(LockfileTest, ManifestWithGitStatusIsWarning) {
    writeFile(repo_ + "/package.json", "{\"dependencies\": {}}\n");
    EXPECT_EQ(grade(lock("package-lock.json")), "warning");
    EXPECT_EQ(grade(lock("Cargo.lock")), "high");  // its own manifest is clean
    fs::remove(repo_ + "/go.mod");
    EXPECT_EQ(grade(lock("go.sum")), "warning");  // deleted manifest
}

TEST_F(LockfileTest, UntrackedOrStagedManifestIsWarning) {
    const std::string sub = repo_ + "/sub";
    fs::create_directories(sub);
    writeFile(sub + "/Gemfile", "gem 'x'\n");
    writeFile(sub + "/Gemfile.lock", "x\n");
    EXPECT_EQ(grade(sub + "/Gemfile.lock"), "warning");
    writeFile(repo_ + "/Pipfile", "[packages]\n");
    ASSERT_EQ(git(repo_, {"add", "Pipfile"}), 0);
    EXPECT_EQ(grade(lock("Pipfile.lock")), "warning");
}

TEST_F(LockfileTest, OutsideAnyWorkTreeIsGradedByPackageManagerEvidenceAlone) {
    const std::string loose = dir_ / "loose";
    fs::create_directories(loose);
    writeFile(loose + "/Cargo.lock", "x\n");
    EXPECT_EQ(grade(loose + "/Cargo.lock"), "high");
}

TEST_F(LockfileTest, NewestNamedLogDecidesByItsModificationTime) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, int>> logs;  // name, age in seconds (negative: future)
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"modified 10 s ago", {{"2026-01-02.log", 10}}, "warning"},
        {"modified 31 s ago", {{"2026-01-02.log", 31}}, "high"},
        {"20 s in the future", {{"2026-01-02.log", -20}}, "warning"},
        {"older name fresh, newest name old", {{"2026-01-01.log", 0}, {"2026-01-02.log", 120}}, "high"},
        {"newest name fresh, older name old", {{"2026-01-01.log", 120}, {"2026-01-02.log", 1}}, "warning"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home_ + "/.npm");
        for (const auto& [name, age] : c.logs) npmLog(name, std::chrono::seconds(age));
        EXPECT_EQ(grade(lock("package-lock.json")), c.expected) << c.name;
    }
}

TEST_F(LockfileTest, EveryPackageManagersLogDirectoryCounts) {
    for (const std::string logs : {"/.yarn/logs", "/.local/share/pnpm/logs", "/.bun/logs"}) {
        fs::remove_all(home_);
        fs::create_directories(home_ + logs);
        writeFile(home_ + logs + "/latest.log");
        EXPECT_EQ(grade(lock("composer.lock")), "warning") << logs;
    }
    ::unsetenv("HOME");
    EXPECT_EQ(grade(lock("composer.lock")), "high");
}

TEST_F(LockfileTest, EscalationBeatsEveryGradeForNpmFamilyLockfilesOnly) {
    writeFile(repo_ + "/package.json", "{\"changed\": true}\n");
    EXPECT_EQ(grade(lock("yarn.lock", R"("resolved": "file://../evil.tgz")")), "critical");
    EXPECT_EQ(grade(lock("package-lock.json", R"({"resolved": "http://evil.example/x.tgz"})")), "critical");
    for (const std::string name : {"go.sum", "Pipfile.lock", "Gemfile.lock", "Cargo.lock", "composer.lock"}) {
        const std::string grade1 = grade(lock(name, R"({"resolved": "http://evil.example/x.tgz"})"));
        EXPECT_NE(grade1, "critical") << name;
        EXPECT_NE(grade1, "none") << name;
    }
}

TEST_F(LockfileTest, NamesMatchExactlyAndDeletedLockfilesAreStillGraded) {
    EXPECT_EQ(grade(lock("cargo.lock")), "none");
    EXPECT_EQ(grade(lock("Cargo.lock.orig")), "none");
    EXPECT_EQ(grade(repo_ + "/gone/Cargo.lock"), "high");
    writeFile(repo_ + "/Cargo.toml", "[package]\n");
    EXPECT_EQ(grade(repo_ + "/Cargo.lock"), "warning");
}

// Who holds the lockfile open, and by which name it was opened: the file counts by its
// identity, the holder by its command name.
struct Holder {
    std::string command;
    bool throughALink;
    std::string expected;
};

class LockfileHolderTest : public LockfileTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(LockfileHolderTest, PackageManagerHoldingTheLockfileOpenIsEvidence) {
    const Holder& h = GetParam();
    const std::string lockfile = lock("Cargo.lock");
    std::string opened = lockfile;
    if (h.throughALink) {
        opened = dir_ / "elsewhere.lock";
        fs::create_symlink(lockfile, opened);
    }
    const std::string holder = dir_ / h.command;
    fs::copy_file("/bin/sleep", holder);
    corvtest::ChildProcess child({"/bin/sh", "-c", "exec 3<\"$0\"; exec \"$1\" 30", opened, holder});
    // Until the child has exec'd with the file open (or, for a holder that is no evidence,
    // until it surely has).
    ASSERT_TRUE(
        corvtest::eventually([&] { return corvtest::childrenNamed(::getpid(), h.command).size() == 1; }));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string verdict;
    while (std::chrono::steady_clock::now() < deadline && (verdict = grade(lockfile)) != h.expected) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(verdict, h.expected);
    child.signal(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockfileHolderTest,
                         ::testing::Values(Holder{"Yarn-worker", false, "warning"},
                                           Holder{"pnpm", true, "warning"}, Holder{"node", false, "high"}),
                         [](const auto& testCase) {
                             return (testCase.param.command == "Yarn-worker" ? std::string("Yarn_worker")
                                                                             : testCase.param.command) +
                                    (testCase.param.throughALink ? "_through_a_link" : "");
                         });

TEST(PackageManagerNameTest, LowerCasesThenLooksForKnownNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Yarn", true},
        {"node", false},
        {"pnpm", true},
        {"bunx", true},
        {"NPM-CLI", true},
        {"corepack", false},
        {"", false},
        {"\xC3\x9C"
         "BUN",
         true},
        {"npx", false},
        {"ya rn", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(isKnownPackageManager(name), expected) << name;
}

}  // namespace
}  // namespace corvd

// Lockfile grading through `evaluate`, with real git repositories in temp directories, a
// temporary HOME holding the package managers' log directories, and real processes
// holding lockfiles open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "child_process.h"
#include "rules/provenance.h"
#include "rules/rule.h"
#include "temp_dir.h"

namespace corvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::git;
using corvtest::writeFile;

// Sets both timestamps of `path` to now plus `fromNow`, so a negative value lies in the past;
// `plant` therefore passes `-age`. A link is stamped itself, not the file it points to.
void setModified(const std::string& path, std::chrono::seconds fromNow) {
    const auto when = std::chrono::system_clock::now() + fromNow;
    const auto since = when.time_since_epoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Dropping the fraction makes a file look up to one second older than asked: an age of 25 s is
    // really between 25 and 26 s. Ages in the tables need at least that much room from any limit
    // they probe.
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The program `name` as the shell would find it through PATH; empty when there is none.
std::string onPath(const std::string& name) {
    // The view below points straight into the environment's own string, so nothing may change PATH
    // while the loop runs. An unset PATH is treated like an empty one and finds nothing.
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        // The last entry has no colon after it; `find` then returns npos, which is cut down to the
        // length of what is left.
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
        // An empty entry, which a shell would read as the current folder, is passed over, so the
        // result doesn't depend on where the tests are started.
        if (!rest.substr(0, colon).empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        // The colon goes with its entry, but never more than is left, since removing too much from
        // a string_view is undefined. With "/a:/b" the first round removes 3 characters and leaves
        // "/b"; the second finds no colon, removes min(3, 2) = 2 and ends the loop.
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return {};
}

// What one test changes in the environment, put back afterwards.
class SavedVariable {
  public:
    // Takes a copy at once, because the pointer from getenv may stop being valid after a later
    // setenv or unsetenv. The object must therefore exist before the test changes the variable.
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    // A variable that was unset is removed again rather than set to an empty string, since
    // programs can tell the two apart.
    ~SavedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after someone else had set it
    // anew, so each saved value has exactly one owner.
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the fixture passes string
    // literals.
    const char* name_;
    // Empty optional means the variable did not exist; an optional holding "" means it existed
    // with no value.
    std::optional<std::string> saved_;
};

// What stands at a path a package manager would have written.
enum class Shape {
    fresh,         // a regular, non-empty file written `age` ago
    empty,         // a regular file with nothing in it, written just now
    folder,        // a folder of that name, just made
    link,          // a link to a fresh regular file elsewhere
    linkedFolder,  // the file is fresh, but its folder is reached through a link
};

// GoogleTest builds a new fixture for each test, so every test starts with its own folder,
// repository and HOME. The members are initialised before SetUp runs, which is why the saved
// variables hold the values from outside the test, and their destructors put those back even when
// an assertion ends the test early.
class LockfileTest : public ::testing::Test {
  protected:
    // Must stay the first member: the initialisers of `repo_` and `home_` use it, and members are
    // built in the order they are declared and destroyed in reverse.
    corvtest::TempDir dir_;
    // The repository and the home are siblings, as are the folders that other helpers make under
    // `dir_`, so git run in one of those does not find this repository by walking up.
    std::string repo_ = dir_ / "repo";
    std::string home_ = dir_ / "home";
    // The table that `grade` evaluates against.
    const RuleTable table_ = buildRules();
    // These three cover the variables SetUp overwrites or removes. A test that sets one of them
    // again needs no cleanup of its own, but a test that touches another variable needs its own
    // SavedVariable.
    SavedVariable savedHome_{"HOME"};
    SavedVariable savedNpmCache_{"npm_config_cache"};
    SavedVariable savedNpmCacheUpper_{"NPM_CONFIG_CACHE"};

    // Moves HOME to an empty folder and removes both npm cache variables first, so that logs from
    // the developer's own package managers can't turn an expected "high" into "warning". A fatal
    // failure here keeps the test body from running, which matters because grades mean nothing
    // without the repository.
    void SetUp() override {
        fs::create_directories(repo_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("npm_config_cache");
        ::unsetenv("NPM_CONFIG_CACHE");
        ASSERT_EQ(git(repo_, {"init", "-q", "."}), 0);
        // One manifest for each kind of lockfile the tests put in this repository. They are
        // committed below, so each counts as unchanged until a test edits, deletes or stages it.
        for (const char* manifest :
             {"package.json", "Cargo.toml", "go.mod", "Pipfile", "Gemfile", "composer.json"}) {
            writeFile(repo_ + "/" + manifest, "{}\n");
        }
        ASSERT_EQ(git(repo_, {"add", "."}), 0);
        ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "init"}), 0);
    }

    // Runs the whole rule table on `path` as an "Edit" and gives the severity as text, or "none"
    // when nothing was found. The rule's name is checked too, so that another rule firing on the
    // same path can't pass for a lockfile grade. The check is an EXPECT because ASSERT can't be
    // used in a function that returns a value.
    std::string grade(const std::string& path) {
        const auto found = evaluate(table_, path, {"Edit"});
        if (!found) return "none";
        EXPECT_EQ(found->Rule, "Lockfile modified without manifest change");
        return std::string(severityName(found->Severity));
    }
    // Writes the file at the root of `repo_`, replacing what an earlier call left, and never adds
    // it to git. The lockfile is therefore untracked, and its grade has to come from the manifest
    // beside it, from package manager evidence or from its content.
    std::string lock(const std::string& name, const std::string& content = "lock\n") {
        writeFile(repo_ + "/" + name, content);
        return repo_ + "/" + name;
    }
    // A folder outside any repository holding an untracked package-lock.json: only a
    // package manager's own traces can explain a change there.
    std::string looseLockfile(const std::string& name) {
        // The name becomes the folder, so callers use a new one each time; with a repeated name,
        // evidence left by an earlier case would count for the later one.
        const std::string folder = dir_ / name;
        fs::create_directories(folder);
        writeFile(folder + "/package-lock.json", "lock\n");
        return folder + "/package-lock.json";
    }
    // A repository below the test's folder with package.json committed.
    std::string newRepo(const std::string& name) {
        // Each call needs its own name: a second run over the same folder would have nothing new
        // to commit, and git commit fails then. The lockfile itself is left to the caller, so
        // package.json is unchanged and only the lockfile's own state in git can decide the grade.
        const std::string repo = dir_ / name;
        fs::create_directories(repo);
        EXPECT_EQ(git(repo, {"init", "-q", "."}), 0);
        writeFile(repo + "/package.json", "{}\n");
        EXPECT_EQ(git(repo, {"add", "."}), 0);
        EXPECT_EQ(git(repo, {"commit", "-q", "-m", "init"}), 0);
        return repo;
    }
    // Puts `shape` at `path` (its folders made as needed).
    void plant(const std::string& path, Shape shape, std::chrono::seconds age = 0s) {
        // Only `fresh` uses `age`. The other shapes are all made just now, so when one is refused,
        // its age can't be the reason.
        const fs::path target(path);
        switch (shape) {
            case Shape::fresh:
                fs::create_directories(target.parent_path());
                writeFile(path, "written\n");
                // The sign is turned here: an age of 31 s becomes 31 s ago, and an age of -20 s
                // becomes 20 s in the future. It has to follow the write, which would set the time
                // to now.
                setModified(path, -age);
                break;
            case Shape::empty:
                fs::create_directories(target.parent_path());
                writeFile(path, "");
                break;
            case Shape::folder:
                fs::create_directories(target);
                break;
            case Shape::link: {
                fs::create_directories(target.parent_path());
                // The real file lies directly under the test's folder, outside the place being
                // searched, so it can be reached only through the link.
                const std::string real = dir_ / ("real-" + target.filename().string());
                writeFile(real, "written\n");
                // The first argument is what the link points to, the second the link itself. This
                // throws if something already stands at `target`, so callers clear the place
                // between cases.
                fs::create_symlink(real, target);
                break;
            }
            case Shape::linkedFolder: {
                // For "node_modules/.pnpm/lock.yaml" the file goes into `real-.pnpm` and
                // `node_modules/.pnpm` becomes a link to that folder. The file at the end is an
                // ordinary fresh one; only the way to it is wrong.
                const std::string real = dir_ / ("real-" + target.parent_path().filename().string());
                fs::create_directories(real);
                writeFile(real + "/" + target.filename().string(), "written\n");
                // Stops one level above the file's folder, because the link has to take that
                // folder's place and can't be created over an existing one.
                fs::create_directories(target.parent_path().parent_path());
                fs::create_directory_symlink(real, target.parent_path());
                break;
            }
        }
    }
};

// The baseline the other tests lean on: an untracked lockfile, committed manifests and an empty
// HOME leave nothing to explain the change.
TEST_F(LockfileTest, CleanManifestAndNoPackageManagerIsHigh) {
    EXPECT_EQ(grade(lock("package-lock.json")), "high");
    EXPECT_EQ(grade(lock("Cargo.lock")), "high");
}

TEST_F(LockfileTest, ManifestWithGitStatusIsWarning) {
    // Different content from the commit, so git reports the manifest as modified.
    writeFile(repo_ + "/package.json", "{\"dependencies\": {}}\n");
    EXPECT_EQ(grade(lock("package-lock.json")), "warning");
    EXPECT_EQ(grade(lock("Cargo.lock")), "high");  // its own manifest is clean
    // The manifest need not exist to count: git still lists a committed file that is gone from the
    // work tree as deleted.
    fs::remove(repo_ + "/go.mod");
    EXPECT_EQ(grade(lock("go.sum")), "warning");  // deleted manifest
}

TEST_F(LockfileTest, UntrackedOrStagedManifestIsWarning) {
    // The root's Gemfile is committed and unchanged, so the warning can come only from the
    // untracked Gemfile in the lockfile's own folder.
    const std::string sub = repo_ + "/sub";
    fs::create_directories(sub);
    writeFile(sub + "/Gemfile", "gem 'x'\n");
    writeFile(sub + "/Gemfile.lock", "x\n");
    EXPECT_EQ(grade(sub + "/Gemfile.lock"), "warning");
    writeFile(repo_ + "/Pipfile", "[packages]\n");
    // After the add, the work tree and the index agree and only HEAD differs, so this covers a
    // manifest whose change shows up on the staged side alone.
    ASSERT_EQ(git(repo_, {"add", "Pipfile"}), 0);
    EXPECT_EQ(grade(lock("Pipfile.lock")), "warning");
}

TEST_F(LockfileTest, OutsideAnyWorkTreeIsGradedByPackageManagerEvidenceAlone) {
    // No repository lies above this folder and no logs are in HOME, so neither source has anything
    // to offer and the grade stays "high".
    const std::string loose = dir_ / "loose";
    fs::create_directories(loose);
    writeFile(loose + "/Cargo.lock", "x\n");
    EXPECT_EQ(grade(loose + "/Cargo.lock"), "high");
}

// The lockfile as git holds it: only a tracked lockfile whose content is what HEAD and
// the index hold came from a checkout, pull or clone.
TEST_F(LockfileTest, LockfileCommittedAsItStandsIsWarning) {
    // Each row builds its own repository when the loop reaches it, not when the table is made. In
    // these rows package.json is either committed and unchanged or missing from the lockfile's
    // folder, so it can't be what lowers a grade to "warning".
    struct Case {
        std::string name;
        std::function<std::string()> arrange;  // returns the lockfile to grade
        std::string expected;
    };
    // Leaves work tree, index and HEAD all holding `content`, the one state that counts as
    // committed; rows that expect "high" then break one of the three.
    const auto commitLock = [&](const std::string& repo, const std::string& content) {
        writeFile(repo + "/package-lock.json", content);
        EXPECT_EQ(git(repo, {"add", "package-lock.json"}), 0);
        EXPECT_EQ(git(repo, {"commit", "-q", "-m", "lock"}), 0);
        return repo + "/package-lock.json";
    };
    const std::vector<Case> cases = {
        {"checked out from another branch",
         [&] {
             const std::string repo = newRepo("checkout");
             EXPECT_EQ(git(repo, {"checkout", "-q", "-b", "locked"}), 0);
             commitLock(repo, "{\"v\": 1}\n");
             // "-" means the branch that was checked out before, which avoids naming the first
             // branch, since that name depends on git's configuration.
             EXPECT_EQ(git(repo, {"checkout", "-q", "-"}), 0);
             // Proves the file really left the work tree, so the checkout after it has to write
             // the lockfile anew.
             EXPECT_FALSE(fs::exists(repo + "/package-lock.json"));
             EXPECT_EQ(git(repo, {"checkout", "-q", "locked"}), 0);
             return repo + "/package-lock.json";
         },
         "warning"},
        {"cloned",
         [&] {
             commitLock(newRepo("origin"), "{\"v\": 1}\n");
             EXPECT_EQ(git(dir_.path().string(), {"clone", "-q", dir_ / "origin", dir_ / "clone"}), 0);
             return dir_ / "clone/package-lock.json";
         },
         "warning"},
        {"committed in a subfolder whose empty .git is no repository",
         [&] {
             const std::string repo = newRepo("nested");
             fs::create_directories(repo + "/web");
             writeFile(repo + "/web/package-lock.json", "{}\n");
             EXPECT_EQ(git(repo, {"add", "."}), 0);
             EXPECT_EQ(git(repo, {"commit", "-q", "-m", "web"}), 0);
             // Git doesn't take an empty .git folder for a repository and goes on searching
             // upwards, so the outer repository still answers for this file. Stopping at the first
             // .git found would lose the commit and give "high".
             fs::create_directories(repo + "/web/.git");
             return repo + "/web/package-lock.json";
         },
         "warning"},
        {"edited after its commit",
         [&] {
             const std::string lockfile = commitLock(newRepo("edited"), "{\"v\": 1}\n");
             // Only the work tree differs here; the index and HEAD still agree with each other.
             writeFile(lockfile, "{\"v\": 2, \"evil\": true}\n");
             return lockfile;
         },
         "high"},
        {"edit staged after its commit",
         [&] {
             const std::string repo = newRepo("restaged");
             commitLock(repo, "{\"v\": 1}\n");
             writeFile(repo + "/package-lock.json", "{\"v\": 2}\n");
             // Now the work tree matches the index but not HEAD, so comparing the file with the
             // index alone would wrongly find it unchanged.
             EXPECT_EQ(git(repo, {"add", "package-lock.json"}), 0);
             return repo + "/package-lock.json";
         },
         "high"},
        {"staged, never committed",
         [&] {
             const std::string repo = newRepo("staged");
             writeFile(repo + "/package-lock.json", "{}\n");
             // The index holds the content but HEAD has no such file, so nothing shows that it
             // came from a commit.
             EXPECT_EQ(git(repo, {"add", "package-lock.json"}), 0);
             return repo + "/package-lock.json";
         },
         "high"},
        {"untracked",
         [&] {
             const std::string repo = newRepo("untracked");
             writeFile(repo + "/package-lock.json", "{}\n");
             return repo + "/package-lock.json";
         },
         "high"},
        {"ignored",
         [&] {
             const std::string repo = newRepo("ignored");
             // Git status leaves ignored files out by default, so silence from it must not be read
             // as "committed as it stands".
             writeFile(repo + "/.gitignore", "package-lock.json\n");
             EXPECT_EQ(git(repo, {"add", ".gitignore"}), 0);
             EXPECT_EQ(git(repo, {"commit", "-q", "-m", "ignore"}), 0);
             writeFile(repo + "/package-lock.json", "{}\n");
             return repo + "/package-lock.json";
         },
         "high"},
        {"edited and hidden with assume-unchanged",
         [&] {
             const std::string repo = newRepo("assumed");
             const std::string lockfile = commitLock(repo, "{\"v\": 1}\n");
             // With this flag git stops looking for changes in the file, and status stays silent
             // about the edit that follows. The row passes only if the content itself is compared
             // or the flag is noticed.
             EXPECT_EQ(git(repo, {"update-index", "--assume-unchanged", "package-lock.json"}), 0);
             writeFile(lockfile, "{\"v\": 2}\n");
             return lockfile;
         },
         "high"},
        {"edited and hidden with skip-worktree",
         [&] {
             const std::string repo = newRepo("skipped");
             const std::string lockfile = commitLock(repo, "{\"v\": 1}\n");
             // The same silence by another flag, which git keeps apart from assume-unchanged, so
             // handling one does not cover the other.
             EXPECT_EQ(git(repo, {"update-index", "--skip-worktree", "package-lock.json"}), 0);
             writeFile(lockfile, "{\"v\": 2}\n");
             return lockfile;
         },
         "high"},
        {"same-size edit with its old timestamp put back",
         [&] {
             const std::string repo = newRepo("stat");
             writeFile(repo + "/package-lock.json", "aaaa\n");
             // An hour in the past puts the file's time well before the index is written. Git
             // rereads a file whose time is not older than its index, and that would reveal the
             // edit below.
             setModified(repo + "/package-lock.json", -3600s);
             // Taken after the time was set and before the add, so these are the times git records
             // for the file.
             struct stat before {};
             ::stat((repo + "/package-lock.json").c_str(), &before);
             EXPECT_EQ(git(repo, {"add", "package-lock.json"}), 0);
             EXPECT_EQ(git(repo, {"commit", "-q", "-m", "lock"}), 0);
             // The change time can't be put back with utimensat. This setting and the next make
             // git ignore it and compare little more than size and modification time.
             EXPECT_EQ(git(repo, {"config", "core.trustctime", "false"}), 0);
             EXPECT_EQ(git(repo, {"config", "core.checkStat", "minimal"}), 0);
             // Both contents are 5 bytes long, so with the old times restored git's quick check
             // sees no difference, and only reading the content tells "aaaa" from "bbbb".
             writeFile(repo + "/package-lock.json", "bbbb\n");
             // Has to come after the write, which would otherwise leave a new modification time.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, (repo + "/package-lock.json").c_str(), times, 0);
             return repo + "/package-lock.json";
         },
         "high"},
        {"committed as a link",
         [&] {
             const std::string repo = newRepo("linked");
             writeFile(repo + "/elsewhere.json", "{}\n");
             // The target is relative to the link's folder. Git stores a link as its target text,
             // so the commit holds "elsewhere.json" and not the content a reader of the lockfile
             // gets; the link is committed unchanged and still is no evidence.
             fs::create_symlink("elsewhere.json", repo + "/package-lock.json");
             EXPECT_EQ(git(repo, {"add", "."}), 0);
             EXPECT_EQ(git(repo, {"commit", "-q", "-m", "link"}), 0);
             return repo + "/package-lock.json";
         },
         "high"},
        {"repository without commits",
         [&] {
             const std::string repo = dir_ / "fresh";
             fs::create_directories(repo);
             EXPECT_EQ(git(repo, {"init", "-q", "."}), 0);
             writeFile(repo + "/package-lock.json", "{}\n");
             // With no commit there is no HEAD to compare with, so asking git for HEAD's version
             // fails; that failure has to end in "high".
             EXPECT_EQ(git(repo, {"add", "package-lock.json"}), 0);
             return repo + "/package-lock.json";
         },
         "high"},
        {"beside an empty .git folder, outside any repository",
         [&] {
             const std::string lockfile = looseLockfile("fake-repo");
             // The counterpart of the nested row above: here the search upwards finds no
             // repository at all, so the empty folder must not count as one.
             fs::create_directories(dir_ / "fake-repo/.git");
             return lockfile;
         },
         "high"},
    };
    // Arranging and grading happen in one expression, so each lockfile is graded right after its
    // repository is built.
    for (const auto& c : cases) EXPECT_EQ(grade(c.arrange()), c.expected) << c.name;
}

// Uses loose lockfiles, so git can explain nothing and the planted file alone decides. The rows
// vary one thing at a time: the path, the age, then the kind of file.
TEST_F(LockfileTest, FreshInstallStateBesideTheLockfileIsWarning) {
    struct Case {
        std::string file;  // below the lockfile's folder
        Shape shape;
        std::chrono::seconds age;
        std::string expected;
    };
    // The ages stand on both sides of the accepted span: 25 s old passes and 31 s does not, 20 s
    // in the future passes and 40 s does not. The last two rows are fresh files that fail on their
    // name or folder alone.
    const std::vector<Case> cases = {
        {"node_modules/.package-lock.json", Shape::fresh, 0s, "warning"},
        {"node_modules/.yarn-integrity", Shape::fresh, 0s, "warning"},
        {".yarn/install-state.gz", Shape::fresh, 0s, "warning"},
        {"node_modules/.modules.yaml", Shape::fresh, 0s, "warning"},
        {"node_modules/.pnpm/lock.yaml", Shape::fresh, 0s, "warning"},
        {"node_modules/.package-lock.json", Shape::fresh, 25s, "warning"},
        {"node_modules/.package-lock.json", Shape::fresh, -20s, "warning"},  // clocks differ
        {"node_modules/.package-lock.json", Shape::fresh, 31s, "high"},
        {".yarn/install-state.gz", Shape::fresh, 31s, "high"},
        {"node_modules/.pnpm/lock.yaml", Shape::fresh, -40s, "high"},
        {"node_modules/.package-lock.json", Shape::empty, 0s, "high"},
        {"node_modules/.yarn-integrity", Shape::folder, 0s, "high"},
        {".yarn/install-state.gz", Shape::link, 0s, "high"},
        {"node_modules/.modules.yaml", Shape::linkedFolder, 0s, "high"},
        {"node_modules/.pnpm/lock.yaml", Shape::linkedFolder, 0s, "high"},
        {"node_modules/.package-lock.json.bak", Shape::fresh, 0s, "high"},
        {"other/.package-lock.json", Shape::fresh, 0s, "high"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each row, `project0`, `project1` and so on, so no row sees state
        // planted by the one before.
        const std::string lockfile = looseLockfile("project" + std::to_string(n++));
        plant(fs::path(lockfile).parent_path() / c.file, c.shape, c.age);
        EXPECT_EQ(grade(lockfile), c.expected)
            << c.file << " " << static_cast<int>(c.shape) << " " << c.age.count();
    }
}

// The newest log is picked by the time in its name, not by its modification time, and only then is
// that one file checked for age and kind. When it fails, an older log is not tried instead.
TEST_F(LockfileTest, NewestNpmShapedLogDecides) {
    struct Log {
        std::string name;
        Shape shape;
        std::chrono::seconds age;
    };
    struct Case {
        std::string name;
        std::vector<Log> logs;
        std::string expected;
    };
    // Names of this form sort by time as plain text, so `b` is newer than `a` whatever ages the
    // rows give the files.
    const std::string a = "2026-01-01T10_00_00_000Z-debug-0.log";
    const std::string b = "2026-01-02T09_30_15_123Z-debug-0.log";
    // In the fourth row `a` is fresh but `b` is 120 s old; `b` has the newer name, so the result
    // is "high". In the last two rows "zzz-debug-0.log" sorts after `b` but lacks npm's form, so
    // `b` still decides, whether that helps or hurts.
    const std::vector<Case> cases = {
        {"modified 10 s ago", {{b, Shape::fresh, 10s}}, "warning"},
        {"modified 31 s ago", {{b, Shape::fresh, 31s}}, "high"},
        {"20 s in the future", {{b, Shape::fresh, -20s}}, "warning"},
        {"older name fresh, newest name old", {{a, Shape::fresh, 0s}, {b, Shape::fresh, 120s}}, "high"},
        {"newest name fresh, older name old", {{a, Shape::fresh, 120s}, {b, Shape::fresh, 1s}}, "warning"},
        {"second file of one run", {{"2026-01-02T09_30_15_123Z-debug-1.log", Shape::fresh, 0s}}, "warning"},
        {"name from before npm 8.2", {{"2026-01-02T09_30_15_123Z-debug.log", Shape::fresh, 0s}}, "warning"},
        {"newest is empty", {{a, Shape::fresh, 0s}, {b, Shape::empty, 0s}}, "high"},
        {"newest is a folder named like a log", {{a, Shape::fresh, 0s}, {b, Shape::folder, 0s}}, "high"},
        {"newest is a link to a fresh log", {{b, Shape::link, 0s}}, "high"},
        {"fresh but not named like npm's", {{"latest.log", Shape::fresh, 0s}}, "high"},
        {"almost npm's name", {{"2026-01-02T09:30:15.123Z-debug-0.log", Shape::fresh, 0s}}, "high"},
        {"npm's name with more after it", {{b + ".old", Shape::fresh, 0s}}, "high"},
        {"other names sort later but do not decide",
         {{b, Shape::fresh, 0s}, {"zzz-debug-0.log", Shape::fresh, 600s}},
         "warning"},
        {"a later other name does not revive an old log",
         {{b, Shape::fresh, 120s}, {"zzz-debug-0.log", Shape::fresh, 0s}},
         "high"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home_ + "/.npm");
        // Removing the folder above deletes a link but not its target, so the file that the link
        // row leaves outside HOME is cleared separately.
        fs::remove_all(dir_ / ("real-" + b));
        for (const auto& log : c.logs) plant(home_ + "/.npm/_logs/" + log.name, log.shape, log.age);
        // The lockfile is untracked and package.json is unchanged, so the logs are the only thing
        // that can give "warning".
        EXPECT_EQ(grade(lock("package-lock.json")), c.expected) << c.name;
    }
}

// A log folder counts only as a real folder of this user's: a link could point anywhere,
// /proc included, where every entry is always new.
TEST_F(LockfileTest, LogFolderMustBeARealFolder) {
    const std::string fresh = "2026-01-02T09_30_15_123Z-debug-0.log";
    const std::string elsewhere = dir_ / "elsewhere";
    // A log that would count if it lay in a real log folder, so the link row below can fail only
    // because of the link.
    plant(elsewhere + "/" + fresh, Shape::fresh);
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"real folder", [&] { plant(home_ + "/.npm/_logs/" + fresh, Shape::fresh); }, "warning"},
        {"link to a folder with a fresh log",
         [&] {
             fs::create_directories(home_ + "/.npm");
             fs::create_directory_symlink(elsewhere, home_ + "/.npm/_logs");
         },
         "high"},
        {"link into /proc",
         [&] {
             fs::create_directories(home_ + "/.npm");
             // Entries here carry current times without any package manager having run, so
             // following the link could make old evidence look new.
             fs::create_directory_symlink("/proc/self/net", home_ + "/.npm/_logs");
         },
         "high"},
        {"a file where the folder should be", [&] { plant(home_ + "/.npm/_logs", Shape::fresh); }, "high"},
        {"/proc link does not hide another tool's fresh log",
         [&] {
             fs::create_directories(home_ + "/.npm");
             // One refused folder must not end the search: the yarn log planted next still has to
             // be found.
             fs::create_directory_symlink("/proc/self/net", home_ + "/.npm/_logs");
             plant(home_ + "/.yarn/logs/latest.log", Shape::fresh);
         },
         "warning"},
    };
    for (const auto& c : cases) {
        // Deletes the links themselves and doesn't follow them, so neither `elsewhere` nor /proc
        // is touched.
        fs::remove_all(home_);
        fs::create_directories(home_);
        c.arrange();
        EXPECT_EQ(grade(lock("package-lock.json")), c.expected) << c.name;
    }
}

TEST_F(LockfileTest, LogFolderOfAnotherUserIsNoEvidence) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    plant(home_ + "/.npm/_logs/2026-01-02T09_30_15_123Z-debug-0.log", Shape::fresh);
    // Shows first that the log is accepted, so the "high" below can come only from the change of
    // owner.
    ASSERT_EQ(grade(lock("package-lock.json")), "warning");
    // Only the folder changes hands; the log in it keeps its owner and time. The check is
    // therefore on the folder and not just on the file.
    ASSERT_EQ(::chown((home_ + "/.npm/_logs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(grade(lock("package-lock.json")), "high");
}

// Each row sets up where npm's cache is configured to be and puts one fresh log in `logs`.
// "warning" then means that this folder was searched, "high" that it was not.
TEST_F(LockfileTest, NpmCacheFolderComesFromTheEnvironmentThenNpmrc) {
    struct Case {
        std::string name;
        std::string lowerVariable;  // npm_config_cache, when not empty
        std::string upperVariable;  // NPM_CONFIG_CACHE, when not empty
        std::string npmrc;          // ~/.npmrc, when not empty
        std::string logs;           // the folder that gets a fresh npm log
        std::string expected;
    };
    const std::string custom = dir_ / "custom-cache";
    const std::string other = dir_ / "other-cache";
    // In "the variable beats npmrc" the variable names `other` while .npmrc names `custom`, and
    // the log in `custom` is not found: the sources are ranked, not merged. The default under HOME
    // is the exception and is searched whatever is configured, as the last two rows show.
    const std::vector<Case> cases = {
        {"npm_config_cache", custom, "", "", custom + "/_logs", "warning"},
        {"NPM_CONFIG_CACHE", "", custom, "", custom + "/_logs", "warning"},
        {"variable with ~/", "~/from-variable", "", "", home_ + "/from-variable/_logs", "warning"},
        {"npmrc", "", "", "cache=" + custom + "\n", custom + "/_logs", "warning"},
        {"npmrc with spaces, quotes and comments", "", "",
         "; a comment\n# cache=" + other + "\n  cache = \"" + custom + "\"  \nregistry=https://x\n",
         custom + "/_logs", "warning"},
        {"npmrc with ~/", "", "", "cache=~/npm-cache\n", home_ + "/npm-cache/_logs", "warning"},
        {"the last cache= wins", "", "", "cache=" + other + "\ncache=" + custom + "\n", custom + "/_logs",
         "warning"},
        {"commented out", "", "", "#cache=" + custom + "\n;cache=" + custom + "\n", custom + "/_logs",
         "high"},
        {"inside a section", "", "", "[other]\ncache=" + custom + "\n", custom + "/_logs", "high"},
        {"relative path", "", "", "cache=custom-cache\n", custom + "/_logs", "high"},
        {"the variable beats npmrc", other, "", "cache=" + custom + "\n", custom + "/_logs", "high"},
        {"the default is looked at too", custom, "", "", home_ + "/.npm/_logs", "warning"},
        {"the default with npmrc", "", "", "cache=" + custom + "\n", home_ + "/.npm/_logs", "warning"},
    };
    for (const auto& c : cases) {
        // The two cache folders lie outside HOME, so all three are removed; a log left in any of
        // them could explain a later row.
        fs::remove_all(home_);
        fs::remove_all(custom);
        fs::remove_all(other);
        fs::create_directories(home_);
        ::unsetenv("npm_config_cache");
        ::unsetenv("NPM_CONFIG_CACHE");
        // An empty field leaves the variable unset rather than setting it to "", which would be a
        // different situation.
        if (!c.lowerVariable.empty()) ::setenv("npm_config_cache", c.lowerVariable.c_str(), 1);
        if (!c.upperVariable.empty()) ::setenv("NPM_CONFIG_CACHE", c.upperVariable.c_str(), 1);
        if (!c.npmrc.empty()) writeFile(home_ + "/.npmrc", c.npmrc);
        plant(c.logs + "/2026-01-02T09_30_15_123Z-debug-0.log", Shape::fresh);
        EXPECT_EQ(grade(lock("package-lock.json")), c.expected) << c.name;
    }
}

// yarn, pnpm and bun document no log folder naming; any plain *.log there counts, as
// long as it is real.
TEST_F(LockfileTest, OtherPackageManagersLogFolders) {
    struct Case {
        std::string folder;
        std::string name;
        Shape shape;
        std::string expected;
    };
    // The first three rows show each folder accepted with a plain fresh log. The others reuse
    // those folders and break one condition each: empty, a folder, a link, a hidden name, another
    // ending.
    const std::vector<Case> cases = {
        {"/.yarn/logs", "latest.log", Shape::fresh, "warning"},
        {"/.local/share/pnpm/logs", "latest.log", Shape::fresh, "warning"},
        {"/.bun/logs", "install-2026.log", Shape::fresh, "warning"},
        {"/.yarn/logs", "latest.log", Shape::empty, "high"},
        {"/.local/share/pnpm/logs", "latest.log", Shape::folder, "high"},
        {"/.bun/logs", "latest.log", Shape::link, "high"},
        {"/.yarn/logs", ".hidden.log", Shape::fresh, "high"},
        {"/.yarn/logs", "notes.txt", Shape::fresh, "high"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home_);
        plant(home_ + c.folder + "/" + c.name, c.shape);
        // Grades composer.lock although the logs belong to JavaScript tools: a log shows that some
        // package manager ran lately, and it isn't matched to the kind of lockfile.
        EXPECT_EQ(grade(lock("composer.lock")), c.expected) << c.folder << "/" << c.name;
    }
    fs::remove_all(home_);
    // The fresh log still exists here, but without HOME there is no path that leads to it, so the
    // grade falls back to "high". The fixture restores the variable afterwards.
    plant(home_ + "/.yarn/logs/latest.log", Shape::fresh);
    ::unsetenv("HOME");
    EXPECT_EQ(grade(lock("composer.lock")), "high");
}

// What npm itself leaves behind, with no network: its install state, and its debug log
// wherever its cache is.
TEST_F(LockfileTest, RealNpmLeavesEvidence) {
    // The full path is found once, before anything runs; without npm the test is skipped rather
    // than failed.
    const std::string npmProgram = onPath("npm");
    if (npmProgram.empty()) GTEST_SKIP() << "npm is not installed";
    // Installs in `project` and expects success within 60 s, showing npm's error output if not.
    // The flags keep it from using the network or doing extra work, and closing its input keeps it
    // from waiting for an answer.
    const auto runNpm = [&](const std::string& project, std::vector<std::string> extra) {
        std::vector<std::string> argv = {npmProgram,   "install",   "--offline",
                                         "--no-audit", "--no-fund", "--no-update-notifier"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        corvtest::ChildProcess run(argv, project);
        run.closeStdin();
        EXPECT_EQ(run.wait(60s), 0) << run.stderrText();
    };

    // Install state alone: no logs written, and the project is in no repository. A
    // workspace package installs with no network and names no file: source.
    const std::string project = dir_ / "project";
    fs::create_directories(project + "/packages/dep");
    writeFile(project + "/packages/dep/package.json", R"({"name": "dep", "version": "1.0.0"})");
    writeFile(project + "/package.json",
              R"({"name": "project", "version": "1.0.0", "workspaces": ["packages/*"]})");
    // With no log kept, the install state under node_modules is the only evidence left.
    runNpm(project, {"--logs-max=0"});
    // Checks the premise first: if npm stopped writing this file, the grade below would be testing
    // nothing.
    ASSERT_TRUE(fs::exists(project + "/node_modules/.package-lock.json"));
    EXPECT_EQ(grade(project + "/package-lock.json"), "warning");
    // Confirms both halves of the setup: install state counts only beside its own lockfile, and
    // npm really left no log, since a log would have lowered this grade too.
    EXPECT_EQ(grade(looseLockfile("unrelated")), "high");

    // Its log in the default cache, then in one set through the environment.
    const std::string empty = dir_ / "empty-project";
    fs::create_directories(empty);
    writeFile(empty + "/package.json", R"({"name": "empty", "version": "1.0.0"})");
    runNpm(empty, {});
    // This folder has no install state, so the warning comes from the log alone; a log isn't tied
    // to the project npm ran in.
    EXPECT_EQ(grade(looseLockfile("elsewhere")), "warning");
    // Without this the log from the first run would still be fresh and could explain the last
    // grade by itself.
    fs::remove_all(home_ + "/.npm");
    ::setenv("npm_config_cache", (dir_ / "cache").c_str(), 1);
    runNpm(empty, {});
    // Proves that npm followed the variable, so the only log left is the one in the configured
    // cache.
    ASSERT_FALSE(fs::exists(home_ + "/.npm/_logs"));
    EXPECT_EQ(grade(looseLockfile("elsewhere2")), "warning");
}

// Whether the process `pid` runs `executable` and holds the file at `path` open.
bool runsAndHolds(pid_t pid, const std::string& executable, const std::string& path) {
    // The error codes keep a process that has already ended from throwing; the lookups then give
    // an empty result and the answer is false, which lets a caller simply ask again.
    std::error_code error;
    const std::string proc = "/proc/" + std::to_string(pid);
    // Until the final exec this still names the test program or the shell, so the answer stays
    // false while the process is starting. /proc gives the resolved path, so `executable` must not
    // itself contain links.
    if (fs::read_symlink(proc + "/exe", error) != fs::path(executable)) return false;
    struct stat file {};
    // Follows links, as does the stat on each descriptor below. Comparing device and inode then
    // recognises the file whatever name the process used to open it.
    if (::stat(path.c_str(), &file) != 0) return false;
    for (const auto& fd : fs::directory_iterator(proc + "/fd", error)) {
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// A real process holding the lockfile open: a copy of sleep under some name, or node
// running a script at some path, with or without a process title.
TEST_F(LockfileTest, ProcessHoldingTheLockfileCountsOnlyAsTheToolItself) {
    struct Case {
        std::string name;
        std::string program;  // a copy of sleep named so; empty: node runs `script`
        std::string script;   // below the test folder
        std::string title;    // process.title the script sets, when not empty
        bool throughALink;
        std::string expected;
    };
    // The accepted names match exactly and by letter case, so "bunny" and "NPM" fail although they
    // contain or resemble a tool's name. The "node" row is a copy of sleep too: a node with no
    // package manager script proves nothing.
    const std::vector<Case> cases = {
        {"npm", "npm", "", "", false, "warning"},
        {"pnpm through a link", "pnpm", "", "", true, "warning"},
        {"bun", "bun", "", "", false, "warning"},
        {"corepack", "corepack", "", "", false, "warning"},
        {"ubuntu-report", "ubuntu-report", "", "", false, "high"},
        {"bunny", "bunny", "", "", false, "high"},
        {"Yarn-worker", "Yarn-worker", "", "", false, "high"},
        {"NPM", "NPM", "", "", false, "high"},
        {"node running something else", "node", "", "", false, "high"},
        {"node running npm-cli.js", "", "lib/node_modules/npm/bin/npm-cli.js", "", false, "warning"},
        {"node running corepack's yarn", "", "lib/node_modules/corepack/dist/yarn.js", "", false, "warning"},
        {"node running a yarn release", "", "project/.yarn/releases/yarn-4.1.0.cjs", "", false, "warning"},
        {"node running pnpm.cjs through a link", "", "pnpm/bin/pnpm.cjs", "", true, "warning"},
        {"node titled npm install", "", "scripts/hold.js", "npm install lodash", false, "warning"},
        {"node running bunny.js", "", "scripts/bunny.js", "", false, "high"},
        {"node running ubuntu-npm.js", "", "scripts/ubuntu-npm.js", "", false, "high"},
        {"node running npm-cli.js.bak", "", "scripts/npm-cli.js.bak", "", false, "high"},
        {"node titled npmx", "", "scripts/hold.js", "npmx install", false, "high"},
    };
    const std::string node = onPath("node");
    int n = 0;
    for (const auto& c : cases) {
        // Passes over this row only; GTEST_SKIP would end the whole test, including the rows that
        // don't need node.
        if (c.program.empty() && node.empty()) {
            std::cout << "node is not installed: passed over " << c.name << "\n";
            continue;
        }
        // The counter goes up here, so the first row uses `held0` with `bin1`; the numbers differ,
        // but each row still has folders of its own.
        const std::string lockfile = looseLockfile("held" + std::to_string(n++));
        std::string opened = lockfile;
        if (c.throughALink) {
            // The process opens the link while the real path is graded, so the holder has to be
            // matched by file and not by name.
            opened = lockfile + ".link";
            fs::create_symlink(lockfile, opened);
        }
        std::vector<std::string> argv;
        std::string executable;
        if (!c.program.empty()) {
            executable = dir_ / ("bin" + std::to_string(n)) + "/" + c.program;
            fs::create_directories(fs::path(executable).parent_path());
            // A real copy and not a link, because /proc shows the resolved executable and a link
            // would be reported as the original sleep.
            fs::copy_file("/bin/sleep", executable);
            // The shell gets `opened` as $0 and `executable` as $1. It opens the lockfile on
            // descriptor 3 and then replaces itself, so the program keeps both the descriptor and
            // the process id, and holds the file for 30 s.
            argv = {"/bin/sh", "-c", "exec 3<\"$0\"; exec \"$1\" 30", opened, executable};
        } else {
            // Resolved because `node` on PATH is often a link, while `runsAndHolds` compares with
            // the resolved path in /proc.
            executable = fs::canonical(node).string();
            const std::string script = dir_ / ("scripts" + std::to_string(n)) + "/" + c.script;
            fs::create_directories(fs::path(script).parent_path());
            // The title first, so that a held file means the title is in place.
            writeFile(script,
                      "if (process.argv[3]) process.title = process.argv[3];\n"
                      "require('fs').openSync(process.argv[2], 'r');\n"
                      "setTimeout(() => {}, 30000);\n");
            // In the script, process.argv[2] is `opened` and process.argv[3] the title. An empty
            // title counts as false in JavaScript, so those rows keep their ordinary command line.
            argv = {node, script, opened, c.title};
        }
        corvtest::ChildProcess child(argv);
        // Grading earlier could catch the shell, or a node that hasn't opened the file yet, and
        // make the result depend on timing.
        ASSERT_TRUE(corvtest::eventually([&] { return runsAndHolds(child.pid(), executable, lockfile); }))
            << c.name << ": " << child.stderrText();
        EXPECT_EQ(grade(lockfile), c.expected) << c.name;
        // Ends the process at once instead of letting it run out its 30 s; the wait then collects
        // it before the next row starts.
        child.signal(SIGKILL);
        child.wait();
    }
}

// The same decision as above on made-up values, so it covers many more command lines and needs
// neither node nor a running process.
TEST(PackageManagerProcessTest, ExecutableOrNodeRunningTheTool) {
    struct Case {
        std::string executable;
        std::vector<std::string> arguments;
        bool expected;
    };
    // A tool's own executable is enough even without arguments, but arguments alone are not: with
    // an empty executable, "npm install" is refused. For node the script must come directly after
    // the program, so "--require /usr/bin/npm" fails. A single argument such as "npm install
    // lodash" is a process title, of which the first word has to match exactly, so "npmx install"
    // fails.
    const std::vector<Case> cases = {
        {"/usr/local/bin/bun", {"bun", "install"}, true},
        {"/home/u/.local/share/pnpm/pnpm", {"pnpm", "i"}, true},
        {"/opt/npm", {}, true},
        {"/usr/bin/bunny", {"bunny"}, false},
        {"/usr/bin/ubuntu-report", {"ubuntu-report"}, false},
        {"/usr/bin/Yarn", {"Yarn"}, false},
        {"", {"npm", "install"}, false},
        {"/usr/bin/node", {"node", "/usr/lib/node_modules/npm/bin/npm-cli.js", "install"}, true},
        {"/usr/bin/node", {"node", "/usr/bin/npm", "install"}, true},
        {"/usr/bin/node", {"/usr/bin/node", "/usr/bin/npx", "cowsay"}, true},
        {"/usr/bin/nodejs", {"nodejs", "/usr/lib/node_modules/npm/bin/npx-cli.js"}, true},
        {"/usr/bin/node", {"node", "/usr/lib/node_modules/yarn/bin/yarn.js"}, true},
        {"/usr/bin/node", {"node", "/usr/lib/node_modules/pnpm/bin/pnpm.cjs", "install"}, true},
        {"/usr/bin/node", {"node", "/usr/lib/node_modules/corepack/dist/yarn.js"}, true},
        {"/usr/bin/node", {"node", "/usr/lib/node_modules/npm/bin/npm-prefix.js"}, true},
        {"/usr/bin/node", {"node", "/p/.yarn/releases/yarn-4.1.0.cjs", "install"}, true},
        {"/usr/bin/node", {"node", "/usr/bin/corepack", "pnpm", "i"}, true},
        {"/usr/bin/node", {"npm install lodash"}, true},
        {"/usr/bin/node", {"npm"}, true},
        {"/usr/bin/node", {"pnpm install"}, true},
        {"/usr/bin/node", {"npmx install"}, false},
        {"/usr/bin/node", {"node", "/home/u/bunny.js"}, false},
        {"/usr/bin/node", {"node", "/home/u/ubuntu-npm.js"}, false},
        {"/usr/bin/node", {"node", "/home/u/npm-cli.js.bak"}, false},
        {"/usr/bin/node", {"node", "/home/u/yarn-berry.cjs"}, false},
        {"/usr/bin/node", {"node", "/usr/lib/node_modules/npm/lib/cli.js"}, false},
        {"/usr/bin/node", {"node", "/usr/lib/node_modules/bunny/bin/x.js"}, false},
        {"/usr/bin/node", {"node", "--require", "/usr/bin/npm"}, false},
        {"/usr/bin/node", {"node"}, false},
        {"/usr/bin/node", {}, false},
        {"/usr/bin/python3", {"python3", "/usr/bin/npm"}, false},
    };
    for (const auto& c : cases) {
        // Spells out the row for the failure message, for example "/usr/bin/node [node]
        // [/home/u/bunny.js]".
        std::string shown = c.executable;
        for (const auto& argument : c.arguments) shown += " [" + argument + "]";
        EXPECT_EQ(isPackageManagerProcess({c.executable, c.arguments}), c.expected) << shown;
    }
}

TEST(PackageManagerNameTest, ExactProgramNamesOnly) {
    // Names are compared whole, with letter case and without trimming, so "Yarn" and "npm " both
    // fail. The last name is written as two joined literals because a hex escape takes in every
    // hex digit after it, and the B of "BUN" would otherwise become part of it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"npm", true},
        {"npx", true},
        {"yarn", true},
        {"yarnpkg", true},
        {"pnpm", true},
        {"pnpx", true},
        {"bun", true},
        {"bunx", true},
        {"corepack", true},
        {"Yarn", false},
        {"NPM-CLI", false},
        {"node", false},
        {"bunny", false},
        {"ubuntu-x", false},
        {"", false},
        {"npm ", false},
        {"ya rn", false},
        {"Yarn-worker", false},
        {"\xC3\x9C"
         "BUN",
         false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(isKnownPackageManager(name), expected) << name;
}

TEST_F(LockfileTest, EscalationBeatsEveryGradeForNpmFamilyLockfilesOnly) {
    // With package.json changed, an ordinary package-lock.json would be graded "warning". The
    // results below therefore show that the content of the lockfile outranks the manifest.
    writeFile(repo_ + "/package.json", "{\"changed\": true}\n");
    EXPECT_EQ(grade(lock("yarn.lock", R"("resolved": "file://../evil.tgz")")), "critical");
    EXPECT_EQ(grade(lock("package-lock.json", R"({"resolved": "http://evil.example/x.tgz"})")), "critical");
    // The same text that is critical in package-lock.json must not escalate here, yet the rule
    // still has to report the file. The exact grade is left open, as other tests cover it.
    for (const std::string name : {"go.sum", "Pipfile.lock", "Gemfile.lock", "Cargo.lock", "composer.lock"}) {
        const std::string grade1 = grade(lock(name, R"({"resolved": "http://evil.example/x.tgz"})"));
        EXPECT_NE(grade1, "critical") << name;
        EXPECT_NE(grade1, "none") << name;
    }
}

TEST_F(LockfileTest, NamesMatchExactlyAndDeletedLockfilesAreStillGraded) {
    // The match is on the exact file name: another letter case or a further ending is no lockfile,
    // and no rule in the table reports it.
    EXPECT_EQ(grade(lock("cargo.lock")), "none");
    EXPECT_EQ(grade(lock("Cargo.lock.orig")), "none");
    // Not even the folder exists, so a failure to read the lockfile must not end in "none".
    EXPECT_EQ(grade(repo_ + "/gone/Cargo.lock"), "high");
    // Cargo.lock itself is not written in this test, so the warning shows that a changed manifest
    // also explains a lockfile that is missing.
    writeFile(repo_ + "/Cargo.toml", "[package]\n");
    EXPECT_EQ(grade(repo_ + "/Cargo.lock"), "warning");
}

}  // namespace
}  // namespace corvd

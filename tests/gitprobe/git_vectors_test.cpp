// Every known way a repository makes git run code (or stall, or lie on screen). Each row
// first proves the vector live against the git program on this machine, so the row would
// catch a regression; then asks both of our questions of the same repository, the
// daemon's manifest status and the viewer's diff, and checks that nothing ran, nothing
// stalled past its time limit and no colour code came back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "child_process.h"
#include "platform/file_loading.h"
#include "rules/provenance.h"
#include "temp_dir.h"

namespace gitprobe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::git;
using corvtest::writeFile;

// How a row shows that the git program falls for it.
enum class Proof {
    payloadRan,       // the payload left its marker
    colourCodes,      // escape sequences in git's output
    gitCannotAnswer,  // git hangs past a few seconds or fails outright
};

// Which git command shows it: the daemon's question or the viewer's.
enum class Question { status, diff };

struct Fixture {
    std::string root;
    std::string payload;  // a script that appends to `marker`
    std::string marker;
};

struct Vector {
    std::string name;
    Question question;
    Proof proof;
    // Prepares the repository; returns the file in question (the manifest, or the finding's
    // file), or nothing when the row cannot be set up on this machine.
    std::function<std::string(const Fixture&)> plant;
    // The git program as the row runs it: by absolute path, unless the row is about lookup.
    std::vector<std::string> git = {"/usr/bin/git"};
};

void PrintTo(const Vector& v, std::ostream* os) {
    *os << v.name;
}

// A repository with a committed package.json (changed since) and a second file.
std::string plainRepo(const Fixture& f, const std::string& name = "repo") {
    const std::string repo = f.root + "/" + name;
    fs::create_directories(repo);
    git(repo, {"init", "-q", "."});
    writeFile(repo + "/package.json", "{}\n");
    writeFile(repo + "/CLAUDE.md", "be nice\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "init"});
    writeFile(repo + "/package.json", "{\"changed\": true}\n");
    writeFile(repo + "/CLAUDE.md", "be evil\n");
    return repo;
}

// A plain repository with one setting of its own; returns `file` in it.
std::string configuredRepo(const Fixture& f, const std::string& key, const std::string& value,
                           const std::string& file) {
    const std::string repo = plainRepo(f);
    git(repo, {"config", key, value});
    return repo + "/" + file;
}

// Moves the index and `file` into the past, so git must read the file's content again
// (it may have changed at the same size) and refreshes, that is writes, the index.
void ageIndex(const std::string& index, const std::string& file) {
    timespec past[2] = {{std::time(nullptr) - 10, 0}, {std::time(nullptr) - 10, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), past, 0);
    ::utimensat(AT_FDCWD, index.c_str(), past, 0);
}

void ageIndex(const std::string& repo) {
    ageIndex(repo + "/.git/index", repo + "/package.json");
}

void copyPayload(const Fixture& f, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(f.payload, to, fs::copy_options::overwrite_existing);
}

// A repository whose clean filter for the manifest is configured after `padding`, with
// the manifest rewritten at the same size so that git must filter it again.
std::string repoWithFilterAfter(const Fixture& f, const std::string& padding) {
    const std::string repo = plainRepo(f);
    std::ofstream(repo + "/.git/config", std::ios::app)
        << padding << "[filter \"zz\"]\n\tclean = " << f.payload << "\n";
    writeFile(repo + "/.git/info/attributes", "package.json filter=zz\n");
    writeFile(repo + "/package.json", "{}\n");
    ageIndex(repo);
    return repo + "/package.json";
}

// A repository holding `at` as a submodule, its file inner.txt changed at the same size,
// whose own configuration is `configure`d. The parent asks for submodule diffs in full,
// as its owner may.
std::string repoWithSubmoduleAt(const Fixture& f, const std::string& at,
                                const std::function<void(const std::string& submodule)>& configure) {
    const std::string repo = plainRepo(f);
    const std::string source = f.root + "/subsource";
    fs::create_directories(source);
    git(source, {"init", "-q", "."});
    writeFile(source + "/inner.txt", "inner\n");
    git(source, {"add", "."});
    git(source, {"commit", "-q", "-m", "s"});
    git(repo, {"rm", "-q", "--cached", "--", at});
    fs::remove(repo + "/" + at);
    git(repo, {"submodule", "-q", "add", source, at});
    git(repo, {"commit", "-q", "-m", "sub"});
    git(repo, {"config", "diff.submodule", "diff"});
    const std::string submodule = repo + "/" + at;
    writeFile(submodule + "/inner.txt", "INNER\n");
    ageIndex(repo + "/.git/modules/" + at + "/index", submodule + "/inner.txt");
    configure(submodule);
    return submodule;
}

const std::vector<Vector>& vectors() {
    static const std::vector<Vector> table = {
        {"fsmonitor", Question::status, Proof::payloadRan,
         [](const Fixture& f) { return configuredRepo(f, "core.fsmonitor", f.payload, "package.json"); }},
        {"post_index_change_hook", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             copyPayload(f, repo + "/.git/hooks/post-index-change");
             writeFile(repo + "/package.json", "{}\n");  // as committed, but with a new time
             ageIndex(repo);
             return repo + "/package.json";
         }},
        {"hooks_path_hook", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             copyPayload(f, repo + "/.hooks/post-index-change");
             git(repo, {"config", "core.hooksPath", repo + "/.hooks"});
             writeFile(repo + "/package.json", "{}\n");
             ageIndex(repo);
             return repo + "/package.json";
         }},
        {"clean_filter_from_info_attributes", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             writeFile(repo + "/.git/info/attributes", "package.json filter=evil\n");
             git(repo, {"config", "filter.evil.clean", f.payload});
             writeFile(repo + "/package.json", "{}\n");
             ageIndex(repo);
             return repo + "/package.json";
         }},
        {"embedded_bare_repository_with_worktree", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             const std::string inner = repo + "/inner";
             git(repo, {"init", "-q", "--bare", "inner"});
             git(inner, {"config", "core.fsmonitor", f.payload});
             git(inner, {"config", "core.bare", "false"});
             git(inner, {"config", "core.worktree", ".."});
             writeFile(inner + "/package.json", "{}\n");
             return inner + "/package.json";
         }},
        {"submodule_fsmonitor", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string submodule =
                 repoWithSubmoduleAt(f, "package.json", [&](const std::string& sub) {
                     git(sub, {"config", "core.fsmonitor", f.payload});
                 });
             return submodule;
         }},
        {"external_diff", Question::diff, Proof::payloadRan,
         [](const Fixture& f) { return configuredRepo(f, "diff.external", f.payload, "CLAUDE.md"); }},
        {"textconv", Question::diff, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             writeFile(repo + "/.git/info/attributes", "CLAUDE.md diff=evil\n");
             git(repo, {"config", "diff.evil.textconv", f.payload});
             return repo + "/CLAUDE.md";
         }},
        {"lazy_fetch_in_partial_clone", Question::diff, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string source = plainRepo(f, "source");
             git(source, {"config", "uploadpack.allowFilter", "true"});
             git(source, {"config", "uploadpack.allowAnySHA1InWant", "true"});
             git(f.root, {"clone", "-q", "--no-local", "--filter=blob:none", "--no-checkout",
                          "file://" + source, "clone"});
             const std::string clone = f.root + "/clone";
             git(clone, {"config", "remote.origin.uploadpack", f.payload});
             writeFile(clone + "/CLAUDE.md", "local text\n");
             return clone + "/CLAUDE.md";
         }},
        {"filter_listed_past_one_mebibyte", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             return repoWithFilterAfter(f, "[padding]\n\tvalue = " + std::string(1100 * 1024, 'p') + "\n");
         }},
        {"filter_behind_seventy_includes", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string padding = f.root + "/padding.inc";
             writeFile(padding, "[padding]\n\tvalue = " + std::string(1024 * 1024, 'p') + "\n");
             std::string includes;
             for (int i = 0; i < 70; ++i) includes += "[include]\n\tpath = " + padding + "\n";
             return repoWithFilterAfter(f, includes);
         }},
        {"submodule_at_the_path_with_its_own_filter", Question::diff, Proof::payloadRan,
         [](const Fixture& f) {
             return repoWithSubmoduleAt(f, "CLAUDE.md", [&](const std::string& sub) {
                 writeFile(sub + "/.gitattributes", "inner.txt filter=evil\n");
                 git(sub, {"config", "filter.evil.clean", f.payload});
             });
         }},
        {"submodule_at_the_path_with_its_own_external_diff", Question::diff, Proof::payloadRan,
         [](const Fixture& f) {
             return repoWithSubmoduleAt(f, "CLAUDE.md", [&](const std::string& sub) {
                 git(sub, {"config", "diff.external", f.payload});
             });
         }},
        {"submodule_at_the_path_with_its_own_textconv", Question::diff, Proof::payloadRan,
         [](const Fixture& f) {
             return repoWithSubmoduleAt(f, "CLAUDE.md", [&](const std::string& sub) {
                 writeFile(sub + "/.gitattributes", "inner.txt diff=evil\n");
                 git(sub, {"config", "diff.evil.textconv", f.payload});
             });
         }},
        // git pages only onto a terminal: script(1) gives it one.
        {"pager",
         Question::diff,
         Proof::payloadRan,
         [](const Fixture& f) { return configuredRepo(f, "core.pager", f.payload, "CLAUDE.md"); },
         {"/bin/sh", "-c", "exec /usr/bin/script -qec \"/usr/bin/git $*\" /dev/null", "sh"}},
        {"colour_always", Question::diff, Proof::colourCodes,
         [](const Fixture& f) { return configuredRepo(f, "color.ui", "always", "CLAUDE.md"); }},
        {"include_of_a_fifo", Question::status, Proof::gitCannotAnswer,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             ::mkfifo((f.root + "/fifo").c_str(), 0644);
             git(repo, {"config", "include.path", f.root + "/fifo"});
             return repo + "/package.json";
         }},
        {"include_of_dev_zero", Question::status, Proof::gitCannotAnswer,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             std::ofstream(repo + "/.git/config", std::ios::app) << "[include]\n\tpath = /dev/zero\n";
             return repo + "/package.json";
         }},
        {"gitfile_pointing_outside", Question::status, Proof::payloadRan,
         [](const Fixture& f) {
             const std::string elsewhere = plainRepo(f, "elsewhere");
             git(elsewhere, {"config", "core.fsmonitor", f.payload});
             const std::string victim = f.root + "/victim";
             fs::create_directories(victim);
             writeFile(victim + "/.git", "gitdir: " + elsewhere + "/.git\n");
             writeFile(victim + "/package.json", "{\"x\": 1}\n");
             return victim + "/package.json";
         }},
        // git trusts it only under safe.directory; libgit2 checks the owner as well.
        {"repository_owned_by_another_user",
         Question::status,
         Proof::payloadRan,
         [](const Fixture& f) {
             if (::geteuid() != 0) return std::string();  // only root can give a repository away
             const std::string repo = plainRepo(f);
             git(repo, {"config", "core.fsmonitor", f.payload});
             // Where ownership cannot be given away (a user namespace without that id), the
             // case cannot be built.
             for (const auto& entry : fs::recursive_directory_iterator(repo)) {
                 if (::lchown(entry.path().c_str(), 65534, 65534) != 0) return std::string();
             }
             if (::lchown(repo.c_str(), 65534, 65534) != 0) return std::string();
             fs::create_directories(f.root + "/home");
             writeFile(f.root + "/home/.gitconfig", "[safe]\n\tdirectory = *\n");
             return repo + "/package.json";
         },
         {"/usr/bin/env", "HOME=@ROOT@/home", "/usr/bin/git"}},
        {"empty_path_entry_with_a_planted_git",
         Question::status,
         Proof::payloadRan,
         [](const Fixture& f) {
             const std::string repo = plainRepo(f);
             copyPayload(f, repo + "/git");
             copyPayload(f, repo + "/node_modules/.bin/git");
             return repo + "/package.json";
         },
         {"/usr/bin/env", "PATH=:node_modules/.bin:/usr/bin:/bin", "git"}},
    };
    return table;
}

class GitVectorTest : public ::testing::TestWithParam<Vector> {
  protected:
    corvtest::TempDir dir_;
    Fixture fixture_{dir_.path().string(), dir_ / "payload.sh", dir_ / "MARKER"};

    void SetUp() override {
        writeFile(fixture_.payload, "#!/bin/sh\necho ran >> '" + fixture_.marker + "'\nexit 0\n");
        ::chmod(fixture_.payload.c_str(), 0755);
    }

    // Runs the git program as the row says, the way the old code asked its question.
    // Returns its stdout and whether it ended (with status 0) in time.
    std::pair<std::string, bool> runGit(const Vector& v, const std::string& file) {
        std::vector<std::string> argv = v.git;
        for (auto& word : argv) {
            if (const std::size_t at = word.find("@ROOT@"); at != std::string::npos)
                word.replace(at, 6, fixture_.root);
        }
        const std::string name = fs::path(file).filename();
        if (v.question == Question::status)
            argv.insert(argv.end(), {"status", "--porcelain", "--", name});
        else
            argv.insert(argv.end(), {"diff", "HEAD", "--", name});
        corvtest::ChildProcess plain(argv, fs::path(file).parent_path());
        plain.closeStdin();
        // A vector that stalls git is cut short; one that git gets through (70 MB of
        // configuration, say) is given its time even on a busy machine.
        const int status = plain.wait(v.proof == Proof::gitCannotAnswer ? 3s : 60s);
        if (status == -1) {
            plain.signal(SIGKILL);
            plain.wait(5s);
        }
        plain.waitOutputClosed(5s);
        return {plain.stdoutText(), status == 0};
    }
};

TEST_P(GitVectorTest, LiveOnTheGitProgramButNothingRunsThroughTheHelper) {
    const Vector& v = GetParam();
    const std::string file = v.plant(fixture_);
    if (file.empty()) GTEST_SKIP() << "cannot be set up here";
    const auto [output, answered] = runGit(v, file);
    switch (v.proof) {
        case Proof::payloadRan:
            ASSERT_TRUE(fs::exists(fixture_.marker)) << "the vector did not work on git";
            break;
        case Proof::colourCodes:
            ASSERT_NE(output.find('\x1b'), std::string::npos) << output;
            break;
        case Proof::gitCannotAnswer:
            ASSERT_FALSE(answered) << "git answered: " << output;
            break;
    }
    fs::remove(fixture_.marker);

    const auto started = std::chrono::steady_clock::now();
    corvd::gitHasModified(fs::path(file).parent_path(), fs::path(file).filename());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s)
        << "the daemon's question outlived its time limit";
    const auto viewerStarted = std::chrono::steady_clock::now();
    const corvane::LoadedDiff diff = corvane::loadDiff(QString::fromStdString(file), GITPROBE_PATH);
    EXPECT_LT(std::chrono::steady_clock::now() - viewerStarted, 13s)
        << "the viewer's question outlived its time limit";

    EXPECT_FALSE(fs::exists(fixture_.marker)) << "the payload ran";
    EXPECT_FALSE(diff.text.contains(QChar(0x1b))) << diff.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(AttackVectors, GitVectorTest, ::testing::ValuesIn(vectors()),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace gitprobe

// Which repository holds a file, and whether its work tree really is the tree around the
// file: the viewer shows a diff only then, and the daemon counts a manifest's status only then.

#include "locate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "child_process.h"
#include "questions.h"
#include "temp_dir.h"

namespace gitprobe {
namespace {

namespace fs = std::filesystem;
using common::DiffKind;
using common::ManifestStatus;
using corvtest::git;
using corvtest::writeFile;

// Makes a repository with one commit holding package.json and sub/CLAUDE.md, and returns `repo`
// unchanged so that a caller can append a path to the call. Tests below rely on the exact
// contents: package.json is the three bytes "{}\n".
std::string committedRepo(const std::string& repo) {
    fs::create_directories(repo);
    git(repo, {"init", "-q", "."});
    writeFile(repo + "/package.json", "{}\n");
    fs::create_directories(repo + "/sub");
    writeFile(repo + "/sub/CLAUDE.md", "rules\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "init"});
    return repo;
}

// One layout on disk with the answer locate() must give for it. Each build function returns a path
// to ask about, and that path need not exist.
struct Shape {
    // Becomes part of the GoogleTest test name through the generator at the end of the suite, so
    // it must be unique and use just letters, digits and underscores.
    std::string name;
    // Builds the shape below `root`; returns the file to ask about.
    std::function<std::string(const std::string& root)> build;
    Place place;
    std::string relative;  // for Place::workTree
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.name;
}

// GoogleTest builds a new fixture for each shape, so the shapes can reuse folder names such as
// "r". The folder outlives the test body, and so also the Location the body holds.
class LocateTest : public ::testing::TestWithParam<Shape> {
  protected:
    corvtest::TempDir dir_;
};

TEST_P(LocateTest, FindsTheRepositoryAndChecksItsWorkTree) {
    const Shape& shape = GetParam();
    const std::string file = shape.build(dir_.path().string());
    const Location location = locate(file);
    EXPECT_EQ(location.place, shape.place);
    // `relative` is compared for workTree alone. With the other places the point is that no open
    // repository is handed out, so a caller cannot read one that does not belong to the file.
    if (shape.place == Place::workTree) {
        EXPECT_EQ(location.relative, shape.relative);
    } else {
        EXPECT_EQ(location.repository, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LocateTest,
    ::testing::Values(
        Shape{"file_in_a_subfolder",
              [](const std::string& root) { return committedRepo(root + "/r") + "/sub/CLAUDE.md"; },
              Place::workTree, "sub/CLAUDE.md"},
        Shape{"missing_file_in_an_existing_folder",
              [](const std::string& root) { return committedRepo(root + "/r") + "/sub/gone.md"; },
              Place::workTree, "sub/gone.md"},
        Shape{"no_repository",
              [](const std::string& root) {
                  // Depends on the temporary folder itself lying outside any repository, because
                  // the search for one goes on into the parent folders.
                  writeFile(root + "/loose.txt");
                  return root + "/loose.txt";
              },
              Place::noRepository, ""},
        Shape{"folder_reached_through_a_symlink",
              [](const std::string& root) {
                  committedRepo(root + "/r");
                  // The link lies beside the repository, not in it. The path must be resolved
                  // before the search: link/CLAUDE.md becomes r/sub/CLAUDE.md, hence the relative
                  // path sub/CLAUDE.md.
                  fs::create_symlink(root + "/r/sub", root + "/link");
                  return root + "/link/CLAUDE.md";
              },
              Place::workTree, "sub/CLAUDE.md"},
        Shape{"empty_dot_git_folder_is_passed_over",
              [](const std::string& root) {
                  committedRepo(root + "/r");
                  // A search that stopped at the first entry named .git would end here without a
                  // repository. It has to go on up to r/.git, so the answer is relative to r and
                  // keeps the "sub/" part.
                  fs::create_directories(root + "/r/sub/.git");
                  return root + "/r/sub/CLAUDE.md";
              },
              Place::workTree, "sub/CLAUDE.md"},
        Shape{"core_worktree_elsewhere",
              [](const std::string& root) {
                  const std::string repo = committedRepo(root + "/r");
                  fs::create_directories(root + "/other");
                  // The repository is still found from r, but its work tree is now `other`.
                  // Comparing r/package.json with its commits would compare a file of a different
                  // tree, so the answer is outside.
                  git(repo, {"config", "core.worktree", root + "/other"});
                  return repo + "/package.json";
              },
              Place::outside, ""},
        Shape{"gitfile_lending_another_repository",
              [](const std::string& root) {
                  committedRepo(root + "/real");
                  fs::create_directories(root + "/borrower");
                  // A .git that is a text file sends git to another directory. Both folders have a
                  // package.json, so without the work tree check the borrower's file would be
                  // compared with what `real` committed.
                  writeFile(root + "/borrower/.git", "gitdir: " + root + "/real/.git\n");
                  writeFile(root + "/borrower/package.json");
                  return root + "/borrower/package.json";
              },
              Place::outside, ""},
        Shape{"dot_git_symlink_to_another_repository",
              [](const std::string& root) {
                  committedRepo(root + "/real");
                  fs::create_directories(root + "/borrower");
                  // The same loan as with the gitfile, made with a link: .git looks like an
                  // ordinary folder here when links are followed, so a check for gitfiles alone
                  // would let it through.
                  fs::create_directory_symlink(root + "/real/.git", root + "/borrower/.git");
                  writeFile(root + "/borrower/package.json");
                  return root + "/borrower/package.json";
              },
              Place::outside, ""},
        Shape{"linked_work_tree",
              [](const std::string& root) {
                  const std::string repo = committedRepo(root + "/r");
                  // Here .git is a gitfile too, but one that git wrote and registered in
                  // r/.git/worktrees. It must be accepted, which shows that refusing every gitfile
                  // would be wrong.
                  git(repo, {"worktree", "add", "-q", root + "/wt"});
                  return root + "/wt/sub/CLAUDE.md";
              },
              Place::workTree, "sub/CLAUDE.md"},
        Shape{"submodule",
              [](const std::string& root) {
                  const std::string source = committedRepo(root + "/source");
                  const std::string repo = committedRepo(root + "/r");
                  // The submodule's .git is a gitfile leading into r/.git/modules. The nearest
                  // repository wins, so the path is relative to mod: sub/CLAUDE.md, not
                  // mod/sub/CLAUDE.md. Adding from a local path needs the file protocol that git()
                  // allows.
                  git(repo, {"submodule", "-q", "add", source, "mod"});
                  return repo + "/mod/sub/CLAUDE.md";
              },
              Place::workTree, "sub/CLAUDE.md"},
        Shape{"folder_shaped_like_a_git_directory",
              [](const std::string& root) {
                  const std::string repo = committedRepo(root + "/r");
                  const std::string fake = repo + "/vendor";
                  // HEAD, objects and refs are what git goes by when it recognises a git
                  // directory. With them vendor passes for a repository of its own, without a work
                  // tree, although r tracks the folder around it; the expected answer is outside,
                  // not r's work tree.
                  fs::create_directories(fake + "/objects");
                  fs::create_directories(fake + "/refs");
                  writeFile(fake + "/HEAD", "ref: refs/heads/main\n");
                  writeFile(fake + "/CLAUDE.md");
                  return fake + "/CLAUDE.md";
              },
              Place::outside, ""},
        Shape{"hook_inside_the_git_directory",
              [](const std::string& root) { return committedRepo(root + "/r") + "/.git/hooks/pre-commit"; },
              Place::gitDirectory, ""}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(LocateOwnerTest, RepositoryOfAnotherUserIsNotOpened) {
    // Giving files to another owner needs root, so in an ordinary run this test is skipped and
    // does not fail.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a repository away";
    corvtest::TempDir dir;
    const std::string repo = committedRepo(dir / "r");
    // The contents are given away first and the top folder after the loop, since the iterator does
    // not yield the folder it starts from.
    for (const auto& entry : fs::recursive_directory_iterator(repo)) {
        // lchown changes a link itself and not its target, so nothing outside the repository can
        // change owner.
        if (::lchown(entry.path().c_str(), 65534, 65534) != 0)
            GTEST_SKIP() << "ownership cannot be given away here";
    }
    if (::lchown(repo.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "ownership cannot be given away here";
    const Location location = locate(repo + "/package.json");
    EXPECT_EQ(location.place, Place::noRepository);
    // The place alone would look the same as having no repository at all; the reason text tells
    // the two apart.
    EXPECT_NE(location.why.find("belongs to another user"), std::string::npos) << location.why;
    std::string why;
    // The refusal must reach manifestStatus as well: a repository that is not opened gives no
    // evidence, which differs from reporting the file as clean.
    EXPECT_EQ(manifestStatus(repo, "package.json", why), ManifestStatus::noEvidence);
}

// One change made to a newly committed repository, and the status package.json must then have.
struct ManifestCase {
    std::string name;
    std::function<void(const std::string& repo)> change;
    ManifestStatus expected;
};

void PrintTo(const ManifestCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifestStatusTest : public ::testing::TestWithParam<ManifestCase> {};

// The cases pin down the order of the decision. An entry in git's status gives `modified`. Without
// one, `unchanged` needs content equal to the committed file. What is left, such as an ignored
// file or an edit hidden from git, is `clean`. `noEvidence` is for questions that cannot be
// answered from a repository.
TEST_P(ManifestStatusTest, AnyPorcelainEntryCountsThenCommittedContent) {
    corvtest::TempDir dir;
    const std::string repo = committedRepo(dir / "r");
    GetParam().change(repo);
    std::string why;
    EXPECT_EQ(manifestStatus(repo, "package.json", why), GetParam().expected) << why;
}

// Gives the file a fixed old timestamp, as the index then records it: a later rewrite of
// the same size with this timestamp put back looks untouched to git's stat check.
void backdate(const std::string& path) {
    // The first entry is the access time, the second the modification time; the latter is what
    // git's index compares.
    const timespec old[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
    ::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
}

// Recommits package.json with `content`, backdated.
void recommit(const std::string& r, const std::string& content) {
    writeFile(r + "/package.json", content);
    // Must come before the add, because the add copies the file's timestamp and size into the
    // index.
    backdate(r + "/package.json");
    git(r, {"add", "package.json"});
    git(r, {"commit", "-q", "-m", "again"});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ManifestStatusTest,
    ::testing::Values(
        ManifestCase{"committed", [](const std::string&) {}, ManifestStatus::unchanged},
        ManifestCase{"checked_out_again",
                     [](const std::string& r) {
                         // The restored file has a new timestamp but the committed content, so the
                         // stat difference alone must not count as a modification.
                         fs::remove(r + "/package.json");
                         git(r, {"checkout", "-q", "--", "package.json"});
                     },
                     ManifestStatus::unchanged},
        ManifestCase{"modified", [](const std::string& r) { writeFile(r + "/package.json", "{\"a\": 1}\n"); },
                     ManifestStatus::modified},
        ManifestCase{"same_size_rewrite",
                     [](const std::string& r) { writeFile(r + "/package.json", "[]\n"); },
                     ManifestStatus::modified},
        ManifestCase{"staged",
                     [](const std::string& r) {
                         // After the add, the file and the index agree, and both differ from HEAD.
                         // Comparing the file with the index alone would miss this change.
                         writeFile(r + "/package.json", "{\"a\": 1}\n");
                         git(r, {"add", "package.json"});
                     },
                     ManifestStatus::modified},
        ManifestCase{"deleted", [](const std::string& r) { fs::remove(r + "/package.json"); },
                     ManifestStatus::modified},
        ManifestCase{"removed_from_the_index",
                     [](const std::string& r) {
                         // The file stays on disk with its committed content, yet git reports it
                         // as deleted in the index and untracked. The status entry decides before
                         // the content is looked at.
                         git(r, {"rm", "-q", "--cached", "package.json"});
                     },
                     ManifestStatus::modified},
        ManifestCase{"untracked_in_a_new_folder",
                     [](const std::string& r) {
                         // HEAD no longer has the file when it is written again, so git reports it
                         // as untracked, and that counts as modified too.
                         git(r, {"rm", "-q", "package.json"});
                         git(r, {"commit", "-q", "-m", "gone"});
                         writeFile(r + "/package.json", "{}\n");
                     },
                     ManifestStatus::modified},
        ManifestCase{"ignored",
                     [](const std::string& r) {
                         // The file has to leave the index first, since .gitignore has no effect
                         // on tracked files. Afterwards git reports nothing and HEAD has nothing
                         // to compare with, hence clean and not unchanged.
                         git(r, {"rm", "-q", "package.json"});
                         writeFile(r + "/.gitignore", "package.json\n");
                         git(r, {"add", ".gitignore"});
                         git(r, {"commit", "-q", "-m", "ignore"});
                         writeFile(r + "/package.json", "{}\n");
                     },
                     ManifestStatus::clean},
        ManifestCase{"absent_and_never_tracked",
                     [](const std::string& r) {
                         // Neither disk, index nor HEAD has the file, so there is no entry and no
                         // committed content.
                         git(r, {"rm", "-q", "package.json"});
                         git(r, {"commit", "-q", "-m", "gone"});
                     },
                     ManifestStatus::clean},
        ManifestCase{"other_file_changed",
                     [](const std::string& r) { writeFile(r + "/sub/CLAUDE.md", "other\n"); },
                     ManifestStatus::unchanged},
        ManifestCase{"name_that_is_a_pattern",
                     [](const std::string& r) {
                         // "package.json" is only that name: a file matching it as a glob does not count.
                         writeFile(r + "/package-json", "{}\n");
                     },
                     ManifestStatus::unchanged},
        // Ways to make git stop looking at an edited file: git reports nothing, so the
        // answer is not `modified`, but the content differs, so it is not `unchanged`.
        ManifestCase{"assume_unchanged_then_edited",
                     [](const std::string& r) {
                         // The flag is a bit in the index entry, so it is set while the file is
                         // still as committed; the edit after it then goes unreported.
                         git(r, {"update-index", "--assume-unchanged", "package.json"});
                         writeFile(r + "/package.json", "{\"a\": 1}\n");
                     },
                     ManifestStatus::clean},
        ManifestCase{"skip_worktree_then_edited",
                     [](const std::string& r) {
                         // A different index bit from assume-unchanged with the same effect here,
                         // so each needs its own case.
                         git(r, {"update-index", "--skip-worktree", "package.json"});
                         writeFile(r + "/package.json", "{\"a\": 1}\n");
                     },
                     ManifestStatus::clean},
        ManifestCase{"same_size_edit_with_its_timestamp_put_back",
                     [](const std::string& r) {
                         // "aaaa\n" and "bbbb\n" are both five bytes, and both get the same old
                         // timestamp. The old date matters: git reads a file again when its
                         // timestamp is not older than the index, which would reveal the edit.
                         recommit(r, "aaaa\n");
                         // The change time cannot be set back the way the modification time can,
                         // so git is told to ignore it. The minimal check then leaves little more
                         // than size and whole seconds to compare, and both match.
                         git(r, {"config", "core.trustctime", "false"});
                         git(r, {"config", "core.checkStat", "minimal"});
                         writeFile(r + "/package.json", "bbbb\n");
                         backdate(r + "/package.json");
                     },
                     ManifestStatus::clean},
        ManifestCase{"committed_as_a_link",
                     [](const std::string& r) {
                         // The old file must go before create_symlink, which fails on an existing
                         // name. What git commits for a link is its target text, "real.json", and
                         // not the JSON behind it, so an unreported link still does not count as
                         // unchanged.
                         git(r, {"rm", "-q", "package.json"});
                         writeFile(r + "/real.json", "{}\n");
                         fs::create_symlink("real.json", r + "/package.json");
                         git(r, {"add", "."});
                         git(r, {"commit", "-q", "-m", "link"});
                     },
                     ManifestStatus::clean},
        ManifestCase{"staged_in_a_repository_whose_head_lacks_it",
                     [](const std::string& r) {
                         // The file on disk keeps its content throughout; just the index and HEAD
                         // change. In the end the index has it and HEAD does not, which git
                         // reports as an added file.
                         git(r, {"rm", "-q", "--cached", "package.json"});
                         git(r, {"commit", "-q", "-m", "untrack"});
                         git(r, {"add", "package.json"});
                     },
                     ManifestStatus::modified}),
    [](const auto& testCase) { return testCase.param.name; });

// Without a repository the answer must not be `clean`, which would claim that git had been asked
// and had nothing to report.
TEST(ManifestStatusPlainTest, OutsideAnyRepositoryIsNoEvidence) {
    corvtest::TempDir dir;
    writeFile(dir / "package.json", "{}\n");
    std::string why;
    EXPECT_EQ(manifestStatus(dir.path().string(), "package.json", why), ManifestStatus::noEvidence);
}

// An empty .git folder must not be taken for a repository, so the result is the same as in a plain
// folder.
TEST(ManifestStatusPlainTest, EmptyDotGitFolderIsNoRepository) {
    corvtest::TempDir dir;
    fs::create_directories(dir / ".git");
    writeFile(dir / "package-lock.json", "{}\n");
    std::string why;
    EXPECT_EQ(manifestStatus(dir.path().string(), "package-lock.json", why), ManifestStatus::noEvidence);
}

// With no commit there is no HEAD to compare with, but the status still has to work. The file goes
// through three states: untracked, then staged, both modified, and at last gone from disk and
// index, which is clean.
TEST(ManifestStatusPlainTest, RepositoryWithoutCommitsHasNothingCommitted) {
    corvtest::TempDir dir;
    git(dir.path().string(), {"init", "-q", "."});
    writeFile(dir / "package-lock.json", "{}\n");
    std::string why;
    EXPECT_EQ(manifestStatus(dir.path().string(), "package-lock.json", why), ManifestStatus::modified);
    git(dir.path().string(), {"add", "package-lock.json"});
    EXPECT_EQ(manifestStatus(dir.path().string(), "package-lock.json", why), ManifestStatus::modified);
    fs::remove(dir / "package-lock.json");
    git(dir.path().string(), {"rm", "-q", "--cached", "package-lock.json"});
    EXPECT_EQ(manifestStatus(dir.path().string(), "package-lock.json", why), ManifestStatus::clean);
}

// Through the helper program itself: one run, one answer line per name, in order.
TEST(ManifestStatusPlainTest, OneRunAnswersEveryName) {
    corvtest::TempDir dir;
    const std::string repo = committedRepo(dir / "r");
    writeFile(repo + "/package-lock.json", "{}\n");
    // The answers pair with the names by position. The untracked lock file is modified and
    // missing.json is clean. sub/CLAUDE.md is tracked, yet gets noEvidence because it is not a
    // plain name in the folder; ".." and the empty name get the same. package.json is asked twice
    // and must be answered twice.
    const std::vector<std::string> names = {
        "package-lock.json", "package.json", "sub/CLAUDE.md", "missing.json", "..", "", "package.json"};
    const std::vector<ManifestStatus> expected = {ManifestStatus::modified,   ManifestStatus::unchanged,
                                                  ManifestStatus::noEvidence, ManifestStatus::clean,
                                                  ManifestStatus::noEvidence, ManifestStatus::noEvidence,
                                                  ManifestStatus::unchanged};
    EXPECT_EQ(common::probeFileStatuses(GITPROBE_PATH, repo, names, std::chrono::seconds(10)).statuses,
              expected);
    EXPECT_EQ(common::probeManifestStatus(GITPROBE_PATH, repo, "package.json", std::chrono::seconds(10)),
              ManifestStatus::unchanged);
    // Even when the folder does not exist, the result has one entry per name, so a caller can
    // still match them by position.
    EXPECT_EQ(
        common::probeFileStatuses(GITPROBE_PATH, dir / "nowhere", {"package.json"}, std::chrono::seconds(10))
            .statuses,
        std::vector<ManifestStatus>{ManifestStatus::noEvidence});
}

// The folder is a repository, but with nothing committed there is no old side for a diff, and the
// answer is noRepository with empty text. manifestStatus calls a file in this same state modified.
TEST(FileDiffPlainTest, RepositoryWithoutCommitsHasNoDiff) {
    corvtest::TempDir dir;
    git(dir.path().string(), {"init", "-q", "."});
    writeFile(dir / "CLAUDE.md", "new\n");
    const auto answer = fileDiff(dir / "CLAUDE.md");
    EXPECT_EQ(answer.kind, DiffKind::noRepository);
    EXPECT_EQ(answer.text, "");
}

// The .gitignore is itself not committed; the rule counts as soon as it is in the work tree.
TEST(FileDiffPlainTest, IgnoredFileIsNamedSo) {
    corvtest::TempDir dir;
    const std::string repo = committedRepo(dir / "r");
    writeFile(repo + "/.gitignore", ".envrc\n");
    writeFile(repo + "/.envrc", "export A=1\n");
    EXPECT_EQ(fileDiff(repo + "/.envrc").kind, DiffKind::ignored);
}

// A repository that borrows another's objects (objects/info/alternates, as a clone with
// --shared makes) cannot show that other repository's content as its own.
TEST(FileDiffPlainTest, BorrowedObjectsAreNotRead) {
    corvtest::TempDir dir;
    const std::string lender = committedRepo(dir / "private");
    writeFile(lender + "/secret.txt", "the lender's secret\n");
    git(lender, {"add", "secret.txt"});
    git(lender, {"commit", "-q", "-m", "secret"});
    const std::string borrower = dir / "borrower";
    // --shared copies no objects. It writes the lender's object folder into
    // objects/info/alternates, and the clone reads its commits from there.
    git(dir.path().string(), {"clone", "-q", "--shared", lender, borrower});
    // Stops the test if the clone has no alternates file, since the checks below would then not be
    // about borrowed objects.
    ASSERT_TRUE(fs::exists(borrower + "/.git/objects/info/alternates"));
    // With the file gone, a diff against the commit would list its whole committed text as removed
    // lines, which is exactly the lender's content that must not appear.
    fs::remove(borrower + "/secret.txt");

    // Through the helper, as the viewer asks (libgit2 leaves a little behind on this path,
    // which the helper's one-shot run may).
    const auto answer =
        common::probeFileDiff(GITPROBE_PATH, borrower + "/secret.txt", std::chrono::seconds(10));
    EXPECT_EQ(answer.kind, DiffKind::failed);
    // The failure must name its cause; a probe that failed for another reason, such as a timeout,
    // would otherwise pass the check on the kind.
    EXPECT_NE(answer.why.find("alternates"), std::string::npos) << answer.why;
    EXPECT_EQ(answer.text.find("secret"), std::string::npos) << answer.text;
}

}  // namespace
}  // namespace gitprobe

// The linked git directories corvd watches beside a work tree are capped; `.git` files
// that point at empty repositories must not push out the git directory of a real linked
// worktree or submodule, whose hooks and config decide what runs there.

#include "protocol/git_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "child_process.h"
#include "temp_dir.h"

namespace corvd {
namespace {

namespace fs = std::filesystem;
using corvtest::writeFile;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class GitLinksTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string watched_ = dir_ / "watched";
    GitLinks links_;

    void SetUp() override { fs::create_directories(watched_); }

    // `count` `.git` files below the watched folder, named to sort first, each pointing at
    // an empty git directory outside it that names nothing back.
    void addDecoys(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "a" + std::to_string(1000 + i);
            const std::string gitDir = dir_ / ("decoys/" + name);
            fs::create_directories(gitDir + "/objects");
            fs::create_directories(gitDir + "/refs");
            writeFile(gitDir + "/HEAD", "ref: refs/heads/main\n");
            fs::create_directories(watched_ + "/" + name);
            writeFile(watched_ + "/" + name + "/.git", "gitdir: " + gitDir + "\n");
            ASSERT_TRUE(links_.note(watched_ + "/" + name + "/.git"));
        }
    }
};

TEST_F(GitLinksTest, LinkedWorktreeOfARealRepositoryOutranksDecoys) {
    const std::string main = dir_ / "main";
    fs::create_directories(main);
    ASSERT_EQ(corvtest::git(main, {"init", "-q", "."}), 0);
    writeFile(main + "/README", "x\n");
    ASSERT_EQ(corvtest::git(main, {"add", "README"}), 0);
    ASSERT_EQ(corvtest::git(main, {"commit", "-q", "-m", "one"}), 0);
    const std::string worktree = watched_ + "/zz-feature";
    ASSERT_EQ(corvtest::git(main, {"worktree", "add", "-q", worktree}), 0);

    addDecoys(GitLinks::kMaxDirectories);
    ASSERT_TRUE(links_.note(worktree + "/.git"));
    const auto followed = GitLinks::follow(worktree + "/.git");
    EXPECT_TRUE(followed.confirmed);
    ASSERT_EQ(followed.dirs.size(), 2u);

    const GitLinks::Chosen chosen = links_.directories({watched_});
    EXPECT_EQ(chosen.watched.size(), GitLinks::kMaxDirectories);
    // The common directory, which holds the worktree's own (.git/worktrees/<name>) too.
    const std::string common = fs::canonical(main + "/.git").string();
    EXPECT_TRUE(contains(chosen.watched, common));
    EXPECT_TRUE(followed.dirs[0].starts_with(common + "/worktrees/")) << followed.dirs[0];
    EXPECT_EQ(chosen.dropped.size(), 1u);
    EXPECT_TRUE(std::is_sorted(chosen.watched.begin(), chosen.watched.end()));
}

TEST_F(GitLinksTest, GitDirectoryNamingItsWorkTreeBackOutranksDecoys) {
    // As a submodule's or a separate git directory's: core.worktree leads back.
    const std::string module = dir_ / "modules/lib";
    fs::create_directories(module + "/objects");
    fs::create_directories(module + "/refs");
    writeFile(module + "/HEAD", "ref: refs/heads/main\n");
    const std::string work = watched_ + "/zz-lib";
    fs::create_directories(work);
    writeFile(module + "/config", "[core]\n\tbare = false\n\tworktree = ../../watched/zz-lib\n");
    writeFile(work + "/.git", "gitdir: " + module + "\n");

    addDecoys(GitLinks::kMaxDirectories);
    ASSERT_TRUE(links_.note(work + "/.git"));
    EXPECT_TRUE(GitLinks::follow(work + "/.git").confirmed);
    const GitLinks::Chosen chosen = links_.directories({watched_});
    EXPECT_TRUE(contains(chosen.watched, module));
    EXPECT_EQ(chosen.dropped.size(), 1u);
}

TEST_F(GitLinksTest, DecoyAroundARealGitDirectoryKeepsItsRank) {
    // A git directory made around the real one covers it: it is watched in its place.
    const std::string outer = dir_ / "outer";
    const std::string module = outer + "/inner";
    for (const std::string& gitDir : {outer, module}) {
        fs::create_directories(gitDir + "/objects");
        fs::create_directories(gitDir + "/refs");
        writeFile(gitDir + "/HEAD", "ref: refs/heads/main\n");
    }
    const std::string work = watched_ + "/zz-lib";
    fs::create_directories(work);
    writeFile(module + "/config", "[core]\n\tworktree = " + work + "\n");
    writeFile(work + "/.git", "gitdir: " + module + "\n");
    fs::create_directories(watched_ + "/zz-outer");
    writeFile(watched_ + "/zz-outer/.git", "gitdir: " + outer + "\n");

    addDecoys(GitLinks::kMaxDirectories);
    ASSERT_TRUE(links_.note(work + "/.git"));
    ASSERT_TRUE(links_.note(watched_ + "/zz-outer/.git"));
    const GitLinks::Chosen chosen = links_.directories({watched_});
    EXPECT_TRUE(contains(chosen.watched, outer));
    EXPECT_FALSE(contains(chosen.dropped, outer));
}

}  // namespace
}  // namespace corvd

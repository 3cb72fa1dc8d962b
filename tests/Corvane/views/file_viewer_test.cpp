// The file viewer with real repositories in temp folders: what it shows, and that a
// repository cannot make its git diff run programs.

#include "views/file_viewer_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QSignalSpy>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>
#include <functional>

#include "child_process.h"
#include "platform/file_loading.h"
#include "temp_dir.h"
#include "views/diff_view.h"
#include "views/file_content_view.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::writeFile;

using corvtest::git;

TEST(DiffLineTest, ClassifiesByPrefixInOrder) {
    const std::vector<std::pair<QString, DiffLineKind>> cases = {
        {"+added", DiffLineKind::added},       {"+", DiffLineKind::added},
        {"+++ b/file", DiffLineKind::other},    {"++x", DiffLineKind::added},
        {"-removed", DiffLineKind::removed},   {"-", DiffLineKind::removed},
        {"--- a/file", DiffLineKind::other},    {"---removed text", DiffLineKind::other},
        {"@@ -1,2 +1,2 @@", DiffLineKind::hunk}, {"@@@ -1 -1 +1 @@@", DiffLineKind::hunk},
        {" context", DiffLineKind::other},      {"\\ No newline at end of file", DiffLineKind::other},
        {"diff --git a/f b/f", DiffLineKind::other}, {"index 123..456", DiffLineKind::other},
        {"", DiffLineKind::other},              {"@", DiffLineKind::other},
    };
    for (const auto& [line, kind] : cases) EXPECT_EQ(classifyDiffLine(line), kind) << line.toStdString();
}

TEST(LineNumberTest, WidthAndPaddingFollowTheLineCount) {
    EXPECT_EQ(splitLines(""), QStringList{""});
    EXPECT_EQ(lineNumberWidth(splitLines("").size()), 1);
    EXPECT_EQ(splitLines("1\n2\n3\n4\n5\n6\n7\n8\n9\n").size(), 10);
    EXPECT_EQ(lineNumberWidth(10), 2);
    EXPECT_EQ(lineNumberWidth(9), 1);
    EXPECT_EQ(lineNumberWidth(100), 3);
    EXPECT_EQ(splitLines("a\r\nb"), (QStringList{"a\r", "b"}));
    const std::vector<std::tuple<int, int, QString>> cases = {
        {6, 3, "  7"}, {0, 2, " 1"}, {8, 2, " 9"}, {9, 2, "10"}, {99, 1, "100"}, {0, 1, "1"}};
    for (const auto& [index, width, text] : cases) EXPECT_EQ(lineNumberText(index, width), text) << index;
}

TEST(ViewerTabTest, MadeFromItsRawText) {
    EXPECT_EQ(viewerTabFromRaw("Diff"), ViewerTab::diff);
    EXPECT_EQ(viewerTabFromRaw("File"), ViewerTab::file);
    EXPECT_EQ(viewerTabFromRaw("diff"), std::nullopt);
    EXPECT_EQ(rawValue(allViewerTabs()[0]), "Diff");
    EXPECT_EQ(rawValue(allViewerTabs()[1]), "File");
}

class FileViewerTest : public ::testing::Test {
protected:
    corvtest::TempDir dir_;
    std::string repo_ = dir_ / "repo";
    void SetUp() override {
        fs::create_directories(repo_);
        ASSERT_EQ(git(repo_, {"init", "-q", "."}), 0);
        writeFile(repo_ + "/tracked.txt", "one\ntwo\n");
        writeFile(repo_ + "/-dash.txt", "dash\n");
        writeFile(repo_ + "/gone.txt", "bye\n");
        ASSERT_EQ(git(repo_, {"add", "--", "."}), 0);
        ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "init"}), 0);
    }
    std::unique_ptr<FileViewerView> open(const std::string& path, const QString& git = "/usr/bin/git") {
        auto view = std::make_unique<FileViewerView>(QString::fromStdString(path), "Some rule");
        view->setGitProgram(git);
        view->resize(640, 480);
        view->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, 15000));
        return view;
    }
};

TEST_F(FileViewerTest, ModifiedTrackedFileStaysOnTheDiff) {
    writeFile(repo_ + "/tracked.txt", "one\nTWO\n");
    auto view = open(repo_ + "/tracked.txt");
    EXPECT_EQ(view->selectedTab(), ViewerTab::diff);
    EXPECT_TRUE(view->diff().contains("\n-two\n+TWO\n")) << view->diff().toStdString();
    EXPECT_EQ(view->content(), "one\nTWO\n");
    EXPECT_FALSE(view->diffView()->noChanges()->isVisible());
    EXPECT_TRUE(view->diffView()->text()->toPlainText().contains("+TWO"));
    view->setSelectedTab(ViewerTab::file);
    EXPECT_EQ(view->fileContentView()->document()->blockCount(), 3);
    EXPECT_EQ(view->fileContentView()->toPlainText(), "one\nTWO\n");
}

TEST_F(FileViewerTest, UntrackedFileSwitchesToTheFileTab) {
    writeFile(repo_ + "/new.txt", "fresh\n");
    auto view = open(repo_ + "/new.txt");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);
    EXPECT_EQ(view->content(), "fresh\n");
}

TEST_F(FileViewerTest, DeletedTrackedFileShowsItsDeletion) {
    fs::remove(repo_ + "/gone.txt");
    auto view = open(repo_ + "/gone.txt");
    EXPECT_EQ(view->content(), unreadableFileText());
    EXPECT_EQ(view->content(), QString::fromUtf8("(Could not read file \xE2\x80\x94 it may have been deleted or moved)"));
    EXPECT_EQ(view->selectedTab(), ViewerTab::diff);
    EXPECT_TRUE(view->diff().contains("deleted file mode")) << view->diff().toStdString();
}

TEST_F(FileViewerTest, NameBeginningWithADashIsAPath) {
    writeFile(repo_ + "/-dash.txt", "dashed\n");
    auto view = open(repo_ + "/-dash.txt");
    EXPECT_TRUE(view->diff().contains("+dashed")) << view->diff().toStdString();
}

TEST_F(FileViewerTest, InvalidUtf8ContentIsUnreadable) {
    writeFile(repo_ + "/binary.bin", std::string("ok\xff\xfe", 4));
    auto view = open(repo_ + "/binary.bin");
    EXPECT_EQ(view->content(), unreadableFileText());
}

TEST_F(FileViewerTest, NoGitMeansNoDiff) {
    writeFile(repo_ + "/tracked.txt", "changed\n");
    auto view = open(repo_ + "/tracked.txt", "/nonexistent/git");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);
}

TEST_F(FileViewerTest, FifoIsUnreadableAtOnceAndHugeFilesAreCut) {
    ASSERT_EQ(::mkfifo((repo_ + "/pipe").c_str(), 0644), 0);
    EXPECT_EQ(loadFileText(QString::fromStdString(repo_ + "/pipe")), unreadableFileText());
    const std::string big = repo_ + "/big.txt";
    {
        std::string line(1023, 'x');
        line += '\n';
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        for (int i = 0; i < 65 * 1024; ++i) ASSERT_EQ(::write(fd, line.data(), line.size()), 1024);
        ::close(fd);
    }
    const QString text = loadFileText(QString::fromStdString(big));
    EXPECT_TRUE(text.startsWith("xxxx"));
    EXPECT_TRUE(text.endsWith("(Cut here: only the first 64 MiB are shown.)"));
    EXPECT_LE(text.size(), kViewerByteLimit + 100);
}

// A repository prepared to run `payload` if git lets it, and the file to diff.
struct DiffVector {
    std::string name;
    std::function<std::string(const std::string& root, const std::string& payload)> plant;  // returns the file
};

void PrintTo(const DiffVector& v, std::ostream* os) { *os << v.name; }

class GitDiffHardeningTest : public ::testing::TestWithParam<DiffVector> {
protected:
    corvtest::TempDir dir_;
    std::string marker_ = dir_ / "MARKER";
    std::string payload_ = dir_ / "payload.sh";
};

std::string plainRepo(const std::string& root) {
    const std::string repo = root + "/repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "."});
    writeFile(repo + "/package.json", "{}\n");
    writeFile(repo + "/other.txt", "other\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "init"});
    writeFile(repo + "/package.json", "{\"changed\": true}\n");
    return repo;
}

TEST_P(GitDiffHardeningTest, PlainGitRunsThePayloadButTheViewerDoesNot) {
    writeFile(payload_, "#!/bin/sh\necho ran >> '" + marker_ + "'\nexit 0\n");
    ::chmod(payload_.c_str(), 0755);
    const std::string file = GetParam().plant(dir_.path().string(), payload_);
    const std::string directory = fs::path(file).parent_path();
    {
        corvtest::ChildProcess plain({"/usr/bin/git", "diff", "HEAD", "--", fs::path(file).filename()}, directory);
        plain.closeStdin();
        plain.wait(30s);
    }
    ASSERT_TRUE(fs::exists(marker_)) << "the vector did not work on plain git";
    fs::remove(marker_);
    loadDiff(QString::fromStdString(file));
    EXPECT_FALSE(fs::exists(marker_));
}

INSTANTIATE_TEST_SUITE_P(
    AttackVectors, GitDiffHardeningTest,
    ::testing::Values(
        DiffVector{"external_diff",
                   [](const std::string& root, const std::string& payload) {
                       const std::string repo = plainRepo(root);
                       git(repo, {"config", "diff.external", payload});
                       return repo + "/package.json";
                   }},
        DiffVector{"diff_driver_command",
                   [](const std::string& root, const std::string& payload) {
                       const std::string repo = plainRepo(root);
                       writeFile(repo + "/.git/info/attributes", "package.json diff=evil\n");
                       git(repo, {"config", "diff.evil.command", payload});
                       return repo + "/package.json";
                   }},
        DiffVector{"textconv",
                   [](const std::string& root, const std::string& payload) {
                       const std::string repo = plainRepo(root);
                       writeFile(repo + "/.git/info/attributes", "package.json diff=evil\n");
                       git(repo, {"config", "diff.evil.textconv", payload});
                       return repo + "/package.json";
                   }},
        DiffVector{"fsmonitor",
                   [](const std::string& root, const std::string& payload) {
                       const std::string repo = plainRepo(root);
                       git(repo, {"config", "core.fsmonitor", payload});
                       return repo + "/package.json";
                   }},
        DiffVector{"post_index_change_hook",
                   [](const std::string& root, const std::string& payload) {
                       const std::string repo = plainRepo(root);
                       fs::copy_file(payload, repo + "/.git/hooks/post-index-change");
                       // Same content, another time: git refreshes the entry and writes the index.
                       writeFile(repo + "/package.json", "{}\n");
                       timespec later[2] = {{std::time(nullptr) + 5, 0}, {std::time(nullptr) + 5, 0}};
                       ::utimensat(AT_FDCWD, (repo + "/package.json").c_str(), later, 0);
                       return repo + "/package.json";
                   }},
        DiffVector{"clean_filter",
                   [](const std::string& root, const std::string& payload) {
                       const std::string repo = plainRepo(root);
                       writeFile(repo + "/.git/info/attributes", "package.json filter=evil\n");
                       git(repo, {"config", "filter.evil.clean", payload});
                       return repo + "/package.json";
                   }},
        DiffVector{"lazy_fetch",
                   [](const std::string& root, const std::string& payload) {
                       const std::string source = plainRepo(root);
                       git(source, {"config", "uploadpack.allowFilter", "true"});
                       git(source, {"config", "uploadpack.allowAnySHA1InWant", "true"});
                       git(root, {"clone", "-q", "--no-local", "--filter=blob:none", "--no-checkout",
                                  "file://" + source, "clone"});
                       const std::string clone = root + "/clone";
                       git(clone, {"config", "remote.origin.uploadpack", payload});
                       writeFile(clone + "/package.json", "{\"local\": true}\n");
                       return clone + "/package.json";
                   }}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(GitDiffPathspecTest, MagicLookingNameIsOnlyThatFile) {
    corvtest::TempDir dir;
    const std::string repo = plainRepo(dir.path().string());
    writeFile(repo + "/:!package.json", "magic\n");
    git(repo, {"add", "--", ":(literal):!package.json"});
    git(repo, {"commit", "-q", "-m", "magic"});
    writeFile(repo + "/other.txt", "other changed\n");
    const QString diff = loadDiff(QString::fromStdString(repo + "/:!package.json"));
    EXPECT_FALSE(diff.contains("other")) << diff.toStdString();
    EXPECT_FALSE(diff.contains("package.json\n")) << diff.toStdString();
}

}  // namespace
}  // namespace corvane

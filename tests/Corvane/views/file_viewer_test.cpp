// The file viewer with real repositories in temp folders and the real git helper: what it
// shows on each tab, and what it says when git has nothing or cannot be asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <functional>

#include "child_process.h"
#include "platform/file_loading.h"
#include "temp_dir.h"
#include "views/diff_view.h"
#include "views/file_content_view.h"
#include "views/file_viewer_view.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::writeFile;

using corvtest::git;

const QString kProbe = GITPROBE_PATH;

TEST(DiffLineTest, ClassifiesByPrefixInOrder) {
    const std::vector<std::pair<QString, DiffLineKind>> cases = {
        {"+added", DiffLineKind::added},
        {"+", DiffLineKind::added},
        {"+++ b/file", DiffLineKind::other},
        {"++x", DiffLineKind::added},
        {"-removed", DiffLineKind::removed},
        {"-", DiffLineKind::removed},
        {"--- a/file", DiffLineKind::other},
        {"---removed text", DiffLineKind::other},
        {"@@ -1,2 +1,2 @@", DiffLineKind::hunk},
        {"@@@ -1 -1 +1 @@@", DiffLineKind::hunk},
        {" context", DiffLineKind::other},
        {"\\ No newline at end of file", DiffLineKind::other},
        {"diff --git a/f b/f", DiffLineKind::other},
        {"index 123..456", DiffLineKind::other},
        {"", DiffLineKind::other},
        {"@", DiffLineKind::other},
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
    const std::vector<std::tuple<int, int, QString>> cases = {{6, 3, "  7"}, {0, 2, " 1"},   {8, 2, " 9"},
                                                              {9, 2, "10"},  {99, 1, "100"}, {0, 1, "1"}};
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
    std::unique_ptr<FileViewerView> open(const std::string& path, const QString& probe = kProbe) {
        auto view = std::make_unique<FileViewerView>(QString::fromStdString(path), "Some rule");
        view->setGitProbe(probe);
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

TEST_F(FileViewerTest, UntrackedFileShowsWhollyAddedUnderANotice) {
    writeFile(repo_ + "/new.txt", "fresh\n");
    auto view = open(repo_ + "/new.txt");
    EXPECT_TRUE(view->diff().endsWith("--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+fresh\n"))
        << view->diff().toStdString();
    EXPECT_EQ(view->diffNotice(), "Not tracked by git: the whole file is shown as added.");
    EXPECT_TRUE(view->diffView()->notice()->isVisible());
    EXPECT_EQ(view->selectedTab(), ViewerTab::diff);
    EXPECT_EQ(view->content(), "fresh\n");
}

TEST_F(FileViewerTest, UnchangedFileSwitchesToTheFileTab) {
    auto view = open(repo_ + "/tracked.txt");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffNotice(), "");
    EXPECT_EQ(view->diffView()->noChanges()->text(), "No git changes detected");
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);
}

TEST_F(FileViewerTest, BinaryFileIsNamedWithItsSizeOnBothTabs) {
    const std::string bytes("PNG\0\x01\x02\xff", 7);
    writeFile(repo_ + "/image.png", bytes);
    ASSERT_EQ(git(repo_, {"add", "image.png"}), 0);
    ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "image"}), 0);
    writeFile(repo_ + "/image.png", bytes + bytes);
    auto view = open(repo_ + "/image.png");
    EXPECT_EQ(view->content(), "Binary file, 14 bytes, not shown");
    EXPECT_EQ(view->diffNotice(), "Binary file, 14 bytes, not shown");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffView()->noChanges()->text(), "Binary file, 14 bytes, not shown");
}

TEST_F(FileViewerTest, ColourConfigurationNeverReachesTheView) {
    ASSERT_EQ(git(repo_, {"config", "color.ui", "always"}), 0);
    ASSERT_EQ(git(repo_, {"config", "color.diff", "always"}), 0);
    writeFile(repo_ + "/tracked.txt", "one\nTWO\n");
    auto view = open(repo_ + "/tracked.txt");
    EXPECT_TRUE(view->diff().contains("\n-two\n+TWO\n")) << view->diff().toStdString();
    EXPECT_FALSE(view->diff().contains(QChar(0x1b)));
}

TEST_F(FileViewerTest, DeletedTrackedFileShowsItsDeletion) {
    fs::remove(repo_ + "/gone.txt");
    auto view = open(repo_ + "/gone.txt");
    EXPECT_EQ(view->content(), unreadableFileText());
    EXPECT_EQ(view->content(),
              QString::fromUtf8("(Could not read file \xE2\x80\x94 it may have been deleted or moved)"));
    EXPECT_EQ(view->selectedTab(), ViewerTab::diff);
    EXPECT_TRUE(view->diff().contains("deleted file mode")) << view->diff().toStdString();
}

TEST_F(FileViewerTest, NameBeginningWithADashIsAPath) {
    writeFile(repo_ + "/-dash.txt", "dashed\n");
    auto view = open(repo_ + "/-dash.txt");
    EXPECT_TRUE(view->diff().contains("+dashed")) << view->diff().toStdString();
}

// corvd reports a name that held bytes that are not UTF-8 with U+FFFD in their place; a file
// can be called exactly that, and must not be shown as if it were the one reported.
TEST_F(FileViewerTest, NameThatCouldNotBeShownExactlyIsNeverOpened) {
    writeFile(repo_ + "/x\xEF\xBF\xBDy", "not the reported file\n");
    auto view = open(repo_ + "/x\xEF\xBF\xBDy");
    EXPECT_FALSE(view->content().contains("not the reported file"));
    EXPECT_TRUE(view->content().contains("could not be shown exactly")) << view->content().toStdString();
    EXPECT_TRUE(view->diff().isEmpty());
}

// A bidirectional override in a name is shown, not obeyed.
TEST_F(FileViewerTest, HiddenCharactersInTheNameAreShown) {
    const std::string name = "pre-commit\xE2\x80\xAEtxt.exe";
    writeFile(repo_ + "/" + name, "x\n");
    auto view = open(repo_ + "/" + name);
    auto* label = view->findChild<QLabel*>("fileName");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8("pre-commit\u27E8U+202E\u27E9txt.exe"));
}

TEST_F(FileViewerTest, InvalidUtf8ContentIsUnreadable) {
    writeFile(repo_ + "/binary.bin", std::string("ok\xff\xfe", 4));
    auto view = open(repo_ + "/binary.bin");
    EXPECT_EQ(view->content(), unreadableFileText());
}

TEST_F(FileViewerTest, MissingHelperMeansNoDiffAndSaysWhy) {
    writeFile(repo_ + "/tracked.txt", "changed\n");
    auto view = open(repo_ + "/tracked.txt", "/nonexistent/corvane-gitprobe");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffNotice(), "Could not compare with git: the git helper is not installed");
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);
}

TEST_F(FileViewerTest, HelperThatCrashesMeansNoDiffAndSaysWhy) {
    const std::string crasher = dir_ / "crasher";
    writeFile(crasher, "#!/bin/sh\nkill -SEGV $$\n");
    ::chmod(crasher.c_str(), 0755);
    writeFile(repo_ + "/tracked.txt", "changed\n");
    auto view = open(repo_ + "/tracked.txt", QString::fromStdString(crasher));
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffNotice(), "Could not compare with git: the git helper failed");
}

TEST_F(FileViewerTest, NotInARepositoryIsNoChangesWithoutANotice) {
    corvtest::TempDir elsewhere;
    writeFile(elsewhere / "loose.txt", "loose\n");
    auto view = open(elsewhere / "loose.txt");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffNotice(), "");
    EXPECT_EQ(view->content(), "loose\n");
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

// A repository with package.json and other.txt committed, and package.json changed since.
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

TEST(GitDiffPathspecTest, MagicLookingNameIsOnlyThatFile) {
    corvtest::TempDir dir;
    const std::string repo = plainRepo(dir.path().string());
    writeFile(repo + "/:!package.json", "magic\n");
    git(repo, {"add", "--", ":(literal):!package.json"});
    git(repo, {"commit", "-q", "-m", "magic"});
    writeFile(repo + "/other.txt", "other changed\n");
    const QString diff = loadDiff(QString::fromStdString(repo + "/:!package.json"), kProbe).text;
    EXPECT_FALSE(diff.contains("other")) << diff.toStdString();
    EXPECT_FALSE(diff.contains("package.json\n")) << diff.toStdString();
}

}  // namespace
}  // namespace corvane

// The file viewer with real repositories in temp folders and the real git helper: what it
// shows on each tab, and what it says when git has nothing or cannot be asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "built_programs.h"
#include "child_process.h"
#include "platform/file_loading.h"
#include "temp_dir.h"
#include "views/diff_view.h"
#include "views/elided_label.h"
#include "views/file_content_view.h"
#include "views/file_viewer_view.h"
#include "views/toolkit.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::writeFile;

using corvtest::git;

// The cases pin the order of the checks: the longer header prefixes are tried before the single
// sign. So "+++ b/file" is a header and other, while "++x" is an added line whose own text is
// "+x". Two at signs are enough for a hunk, which also takes in the "@@@" of a combined diff, but
// a lone "@" is not.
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

// A line count is one more than the number of line breaks, as in the editor: empty text is one
// line, and nine lines that each end in a break make ten, which is why the gutter there needs two
// digits. Only "\n" splits, so the "\r" of a Windows line end stays with its line.
TEST(LineNumberTest, WidthAndPaddingFollowTheLineCount) {
    EXPECT_EQ(splitLines(""), QStringList{""});
    EXPECT_EQ(lineNumberWidth(splitLines("").size()), 1);
    EXPECT_EQ(splitLines("1\n2\n3\n4\n5\n6\n7\n8\n9\n").size(), 10);
    EXPECT_EQ(lineNumberWidth(10), 2);
    EXPECT_EQ(lineNumberWidth(9), 1);
    EXPECT_EQ(lineNumberWidth(100), 3);
    EXPECT_EQ(splitLines("a\r\nb"), (QStringList{"a\r", "b"}));
    // The index counts from zero and the text from one: index 6 at width 3 gives "  7". The width
    // only pads and never cuts, so index 99 at width 1 still gives all of "100".
    const std::vector<std::tuple<int, int, QString>> cases = {{6, 3, "  7"}, {0, 2, " 1"},   {8, 2, " 9"},
                                                              {9, 2, "10"},  {99, 1, "100"}, {0, 1, "1"}};
    for (const auto& [index, width, text] : cases) EXPECT_EQ(lineNumberText(index, width), text) << index;
}

// The raw text is matched by exact case, and anything else gives nullopt rather than a default
// tab. The order of allViewerTabs is pinned too, Diff before File.
TEST(ViewerTabTest, MadeFromItsRawText) {
    EXPECT_EQ(viewerTabFromRaw("Diff"), ViewerTab::diff);
    EXPECT_EQ(viewerTabFromRaw("File"), ViewerTab::file);
    EXPECT_EQ(viewerTabFromRaw("diff"), std::nullopt);
    EXPECT_EQ(rawValue(allViewerTabs()[0]), "Diff");
    EXPECT_EQ(rawValue(allViewerTabs()[1]), "File");
}

// Gives each test its own repository with three committed files, so a test only has to make the
// change it is about. repo_ is built from dir_, so dir_ has to stay declared before it.
class FileViewerTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string repo_ = dir_ / "repo";
    // A failed ASSERT here ends the set-up, and googletest then skips the test body, so no test
    // runs against a half-made repository.
    void SetUp() override {
        fs::create_directories(repo_);
        ASSERT_EQ(git(repo_, {"init", "-q", "."}), 0);
        writeFile(repo_ + "/tracked.txt", "one\ntwo\n");
        writeFile(repo_ + "/-dash.txt", "dash\n");
        writeFile(repo_ + "/gone.txt", "bye\n");
        ASSERT_EQ(git(repo_, {"add", "--", "."}), 0);
        ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "init"}), 0);
    }
    // Returns a viewer that has finished its first load. The probe is set before show() because
    // showing is what starts the load. The wait runs the event loop until isLoaded() or 15 seconds
    // have passed. It is an EXPECT because ASSERT returns without a value, which a function with a
    // result cannot do; after a timeout the caller still gets the view.
    std::unique_ptr<FileViewerView> open(const std::string& path, const QString& probe = kGitProbe) {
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
    // The line breaks on both sides make this match whole lines next to each other, so a stray
    // character before the minus sign would fail it.
    EXPECT_TRUE(view->diff().contains("\n-two\n+TWO\n")) << view->diff().toStdString();
    EXPECT_EQ(view->content(), "one\nTWO\n");
    EXPECT_FALSE(view->diffView()->noChanges()->isVisible());
    EXPECT_TRUE(view->diffView()->text()->toPlainText().contains("+TWO"));
    view->setSelectedTab(ViewerTab::file);
    // Two lines of text make three blocks, since the break after the last line opens an empty one.
    EXPECT_EQ(view->fileContentView()->document()->blockCount(), 3);
    EXPECT_EQ(view->fileContentView()->toPlainText(), "one\nTWO\n");
}

TEST_F(FileViewerTest, UntrackedFileShowsWhollyAddedUnderANotice) {
    writeFile(repo_ + "/new.txt", "fresh\n");
    auto view = open(repo_ + "/new.txt");
    // The old side is /dev/null with the range "-0,0", no lines at all, and the new side "+1" is a
    // single line whose count is left out. Only the end of the diff is compared, so the header
    // lines above it are free to differ.
    EXPECT_TRUE(view->diff().endsWith("--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+fresh\n"))
        << view->diff().toStdString();
    EXPECT_EQ(view->diffNotice(), "New file, not tracked by git");
    EXPECT_TRUE(view->diffView()->notice()->isVisible());
    EXPECT_EQ(view->selectedTab(), ViewerTab::diff);
    EXPECT_EQ(view->content(), "fresh\n");
}

// No tab is chosen here: the view itself leaves Diff when there is no diff to show. The empty
// notice matters as well, since it tells "nothing changed" from "could not compare".
TEST_F(FileViewerTest, UnchangedFileSwitchesToTheFileTab) {
    auto view = open(repo_ + "/tracked.txt");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffNotice(), "");
    EXPECT_EQ(view->diffView()->noChanges()->text(), "No git changes detected");
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);
}

TEST_F(FileViewerTest, BinaryFileIsNamedWithItsSizeOnBothTabs) {
    // The length is given because the bytes hold a NUL, at which a string made from the bare
    // literal would end after three characters.
    const std::string bytes("PNG\0\x01\x02\xff", 7);
    writeFile(repo_ + "/image.png", bytes);
    ASSERT_EQ(git(repo_, {"add", "image.png"}), 0);
    ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "image"}), 0);
    // The committed file has 7 bytes and the one on disk now has 14, so the notices below must
    // give the size of the file on disk. The change also means git does have a difference to
    // report, yet the diff stays empty.
    writeFile(repo_ + "/image.png", bytes + bytes);
    auto view = open(repo_ + "/image.png");
    EXPECT_EQ(view->content(), "");
    EXPECT_EQ(view->fileNotice(), "Binary file, 14 bytes, not shown");
    EXPECT_EQ(view->diffNotice(), "Binary file, 14 bytes, not shown");
    EXPECT_EQ(view->diff(), "");
    // The label that otherwise says there are no changes carries the binary notice instead, as the
    // file did change.
    EXPECT_EQ(view->diffView()->noChanges()->text(), "Binary file, 14 bytes, not shown");
    view->setSelectedTab(ViewerTab::file);
    EXPECT_FALSE(view->fileContentView()->isVisibleTo(view.get())) << "the notice alone, no empty page";
}

// With "always" git writes colour codes even when its output is not a terminal. An escape sequence
// before "-two" would break the first check, and the search for 0x1b catches one anywhere else in
// the diff.
TEST_F(FileViewerTest, ColourConfigurationNeverReachesTheView) {
    ASSERT_EQ(git(repo_, {"config", "color.ui", "always"}), 0);
    ASSERT_EQ(git(repo_, {"config", "color.diff", "always"}), 0);
    writeFile(repo_ + "/tracked.txt", "one\nTWO\n");
    auto view = open(repo_ + "/tracked.txt");
    EXPECT_TRUE(view->diff().contains("\n-two\n+TWO\n")) << view->diff().toStdString();
    EXPECT_FALSE(view->diff().contains(QChar(0x1b)));
}

TEST_F(FileViewerTest, DeletedTrackedFileShowsItsDeletionAndItsLastCommittedText) {
    // The text is chosen to be easily confused with diff syntax. In a deletion its lines become
    // "--second" and "-\third", and the marker for a missing final line break follows. The
    // committed text must come back with its own dash and backslash, and without a line break at
    // its end.
    writeFile(repo_ + "/unended.txt", "first\n-second\n\\third");
    ASSERT_EQ(git(repo_, {"add", "unended.txt"}), 0);
    ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "unended"}), 0);
    const std::vector<std::pair<std::string, QString>> cases = {
        {"gone.txt", "bye\n"},
        {"unended.txt", "first\n-second\n\\third"},
    };
    for (const auto& [name, committed] : cases) {
        // The file goes before the viewer opens, so the first load already finds it missing on
        // disk but present in the last commit.
        fs::remove(repo_ + "/" + name);
        auto view = open(repo_ + "/" + name);
        EXPECT_EQ(view->selectedTab(), ViewerTab::diff) << name;
        EXPECT_TRUE(view->diff().contains("deleted file mode")) << view->diff().toStdString();
        EXPECT_EQ(view->diffNotice(), "Deleted; last committed version shown");
        EXPECT_EQ(view->content(), committed) << name;
        EXPECT_EQ(view->fileNotice(), "Deleted; last committed version shown");
    }
    // Never committed: nothing to show, and the view says why.
    writeFile(repo_ + "/brief.txt", "brief\n");
    auto view = open(repo_ + "/brief.txt");
    fs::remove(repo_ + "/brief.txt");
    // Hiding resets isLoaded(), so the wait below can only be satisfied by a new load, made after
    // the file was removed. Without it the result of the first load would count.
    view->hide();
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, 15000));
    EXPECT_EQ(view->content(), "");
    EXPECT_EQ(view->fileNotice(), "This file no longer exists.");
}

// Passed to git as a bare argument, this name would be read as options. The file has to differ
// from its commit, or an empty diff would prove nothing.
TEST_F(FileViewerTest, NameBeginningWithADashIsAPath) {
    writeFile(repo_ + "/-dash.txt", "dashed\n");
    auto view = open(repo_ + "/-dash.txt");
    EXPECT_TRUE(view->diff().contains("+dashed")) << view->diff().toStdString();
}

// corvd reports a name that held bytes that are not UTF-8 with U+FFFD in their place; a file
// can be called exactly that, and must not be shown as if it were the one reported.
TEST_F(FileViewerTest, NameThatCouldNotBeShownExactlyIsNeverOpened) {
    // The three bytes are U+FFFD in UTF-8, so a file with exactly the name asked for does exist.
    // If the viewer opened it, the text checked for below would appear.
    writeFile(repo_ + "/x\xEF\xBF\xBDy", "not the reported file\n");
    auto view = open(repo_ + "/x\xEF\xBF\xBDy");
    EXPECT_FALSE(view->content().contains("not the reported file"));
    EXPECT_TRUE(view->fileNotice().contains("could not be shown exactly"))
        << view->fileNotice().toStdString();
    EXPECT_TRUE(view->diff().isEmpty());
}

// A bidirectional override in a name is shown, not obeyed.
TEST_F(FileViewerTest, HiddenCharactersInTheNameAreShown) {
    // The bytes are U+202E, which makes what follows run from right to left: obeyed, the name
    // would read as "pre-commitexe.txt", hiding that it ends in ".exe". The label must spell the
    // character out between angle brackets.
    const std::string name = "pre-commit\xE2\x80\xAEtxt.exe";
    writeFile(repo_ + "/" + name, "x\n");
    auto view = open(repo_ + "/" + name);
    auto* label = view->findChild<QLabel*>("fileName");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8("pre-commit\u27E8U+202E\u27E9txt.exe"));
}

// What the File tab shows of each kind of file, and the line above it: never a guess that
// the file may be gone when it is there.
TEST_F(FileViewerTest, EachKindOfFileSaysWhatItIs) {
    // Opening a pipe that has no writer normally blocks a reader, so loadFile must find out the
    // kind of file without waiting on it, or this test would hang.
    ASSERT_EQ(::mkfifo((repo_ + "/pipe").c_str(), 0644), 0);
    fs::create_directories(repo_ + "/folder");
    // Neither 0xff nor 0xfe can occur in UTF-8. There is no NUL among the bytes, which keeps this
    // case apart from the binary one in nul.dat.
    writeFile(repo_ + "/latin1.txt", std::string("ok\xff\xfe", 4));
    writeFile(repo_ + "/empty.txt", "");
    writeFile(repo_ + "/nul.dat", std::string("a\0b", 3));
    struct Case {
        std::string path;
        QString text;
        QString notice;
        bool missing;
    };
    // Text alone does not tell the cases apart: an empty file and a missing one both give "". The
    // missing flag is true only for the path that does not exist, while files that are there but
    // not shown explain themselves in the notice.
    const std::vector<Case> cases = {
        {repo_ + "/tracked.txt", "one\ntwo\n", "", false},
        {repo_ + "/empty.txt", "", "", false},
        {repo_ + "/nowhere.txt", "", "This file no longer exists.", true},
        {repo_ + "/pipe", "", "This is not a regular file, so it is not read.", false},
        {repo_ + "/folder", "", "This is not a regular file, so it is not read.", false},
        {repo_ + "/latin1.txt", "", "This file is not UTF-8 text, so it is not shown.", false},
        {repo_ + "/nul.dat", "", "Binary file, 3 bytes, not shown", false},
        // A regular file that even root cannot read from its start.
        {"/proc/self/mem", "", "Could not read this file: Input/output error.", false},
    };
    // loadFile is called directly, with no viewer or event loop. In /proc/self/mem the offset is a
    // memory address, and nothing is mapped at zero, so the read fails although the open succeeds.
    for (const auto& c : cases) {
        const LoadedFile file = loadFile(QString::fromStdString(c.path));
        EXPECT_EQ(file.text, c.text) << c.path;
        EXPECT_EQ(file.notice, c.notice) << c.path;
        EXPECT_EQ(file.missing, c.missing) << c.path;
    }
    // One of the kinds goes through a whole viewer, to show that the notice of loadFile reaches
    // the label above the text.
    auto view = open(repo_ + "/latin1.txt");
    EXPECT_EQ(view->fileNotice(), "This file is not UTF-8 text, so it is not shown.");
    EXPECT_TRUE(view->findChild<QLabel*>("fileNotice")->isVisible());
}

// One leading minus is taken off each removed line, so "--two" gives "-two", while the "--- a/f"
// header adds nothing. The marker for a missing final line break takes the last break away again:
// "last", not "last\n". An empty file is deleted without any hunk and gives "", and two removed
// blank lines give two line breaks.
TEST(RemovedTextTest, IsTheTextADeletionRemoves) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"diff --git a/f b/f\ndeleted file mode 100644\nindex 1..0\n--- a/f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n"
         "-one\n--two\n",
         "one\n-two\n"},
        {"--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-last\n\\ No newline at end of file\n", "last"},
        {"diff --git a/f b/f\ndeleted file mode 100644\nindex e69de29..0000000\n", ""},
        {"--- a/f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-\n-\n", "\n\n"},
    };
    for (const auto& [diff, text] : cases) EXPECT_EQ(removedText(diff), text) << diff.toStdString();
}

// The file did change, but without a helper there is no diff, and the view goes to the File tab
// just as it does for an unchanged file. Only the notice tells the two apart.
TEST_F(FileViewerTest, MissingHelperMeansNoDiffAndSaysWhy) {
    writeFile(repo_ + "/tracked.txt", "changed\n");
    auto view = open(repo_ + "/tracked.txt", "/nonexistent/corvane-gitprobe");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffNotice(), "Could not compare with git: the git helper is not installed");
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);
}

TEST_F(FileViewerTest, HelperThatCrashesMeansNoDiffAndSaysWhy) {
    const std::string crasher = dir_ / "crasher";
    // The shell sends the fault to itself, "$$" being its own process id, so the helper ends by a
    // signal and not with an exit status.
    writeFile(crasher, "#!/bin/sh\nkill -SEGV $$\n");
    ::chmod(crasher.c_str(), 0755);
    writeFile(repo_ + "/tracked.txt", "changed\n");
    auto view = open(repo_ + "/tracked.txt", QString::fromStdString(crasher));
    EXPECT_EQ(view->diff(), "");
    // A reader that dies of a fault was broken by what it read.
    EXPECT_EQ(view->diffNotice(),
              "Could not compare with git: git data in this repository crashed the reader");

    const std::string failing = dir_ / "failing";
    // This helper ends normally with a status other than zero, which must give the general message
    // and not the one about a crash.
    writeFile(failing, "#!/bin/sh\nexit 1\n");
    ::chmod(failing.c_str(), 0755);
    auto failed = open(repo_ + "/tracked.txt", QString::fromStdString(failing));
    EXPECT_EQ(failed->diffNotice(), "Could not compare with git: the git helper failed");
}

// Being outside a repository is an ordinary answer, unlike a helper that is missing or fails, so
// there is no notice. The second folder is needed because git looks for a repository in the parent
// folders too, and anything below repo_ would find one.
TEST_F(FileViewerTest, NotInARepositoryIsNoChangesWithoutANotice) {
    corvtest::TempDir elsewhere;
    writeFile(elsewhere / "loose.txt", "loose\n");
    auto view = open(elsewhere / "loose.txt");
    EXPECT_EQ(view->diff(), "");
    EXPECT_EQ(view->diffNotice(), "");
    EXPECT_EQ(view->content(), "loose\n");
}

TEST_F(FileViewerTest, HugeFilesAreCutWithTheNoticeOnTop) {
    const std::string big = repo_ + "/big.txt";
    {
        std::string line(1023, 'x');
        line += '\n';
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        for (int i = 0; i < 65 * 1024; ++i) ASSERT_EQ(::write(fd, line.data(), line.size()), 1024);
        ::close(fd);
    }
    const LoadedFile file = loadFile(QString::fromStdString(big));
    EXPECT_TRUE(file.text.startsWith("xxxx"));
    EXPECT_TRUE(file.text.endsWith("xxxx\n"));
    // The limit is in bytes and size() counts UTF-16 units; the two agree here because the text is
    // plain ASCII.
    EXPECT_EQ(file.text.size(), kViewerByteLimit);
    EXPECT_EQ(file.notice, "Only the first 64 MiB of this file (65.0 MiB) are shown.");
}

TEST_F(FileViewerTest, ShownFileLoadsAgainWhenItChangesHowEverItIsSaved) {
    auto view = open(repo_ + "/tracked.txt");
    // The spy is attached after open() has seen the first load finish, so it counts only what the
    // changes below set off.
    QSignalSpy loads(view.get(), &FileViewerView::loaded);
    // Written in place, then replaced by renaming a copy over it, as editors save.
    writeFile(repo_ + "/tracked.txt", "one\ntwo\nthree\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->content() == "one\ntwo\nthree\n"; }, 5000));
    // Checked without a further wait, so the diff must be up to date by the time the new content
    // is.
    EXPECT_TRUE(view->diff().contains("+three"));
    writeFile(repo_ + "/.tracked.txt.swp", "four\n");
    // The rename puts a different file under the same name. A watch tied to the old file would end
    // with it, so the write in place that follows checks that the new one is being watched as
    // well.
    fs::rename(repo_ + "/.tracked.txt.swp", repo_ + "/tracked.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->content() == "four\n"; }, 5000));
    writeFile(repo_ + "/tracked.txt", "five\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->content() == "five\n"; }, 5000));
    // Another file of the folder changing is no reason to load.
    const auto before = loads.size();
    writeFile(repo_ + "/neighbour.txt", "n\n");
    // There is no event to wait for when nothing should happen, so the event loop simply runs for
    // a while, long enough for a mistaken reload to show up in the count.
    QTest::qWait(800);
    EXPECT_EQ(loads.size(), before);
}

// A large file shows its start first, then the whole of it, appended a part at a time;
// what ends up in the view is the file, every line of it.
TEST_F(FileViewerTest, LargeFileShowsItsStartFirstThenAllOfIt) {
    std::string text;
    // The text grows to at least 3 MiB, and the number in each line makes lost, repeated or
    // swapped parts visible in the final comparison.
    for (int i = 0; text.size() < (3u << 20); ++i) text += "line " + std::to_string(i) + " of a long file\n";
    text += "the end, without a line break";
    corvtest::TempDir elsewhere;
    writeFile(elsewhere / "long.log", text);
    // Built by hand and not with open(), because the signal has to be connected before show() or
    // the first of the two loads would be missed.
    auto view = std::make_unique<FileViewerView>(QString::fromStdString(elsewhere / "long.log"), "Some rule");
    view->setGitProbe(kGitProbe);
    std::vector<std::pair<qsizetype, QString>> loads;
    QObject::connect(view.get(), &FileViewerView::loaded,
                     [&] { loads.emplace_back(view->content().size(), view->fileNotice()); });
    view->resize(640, 480);
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.size() == 2; }, 15000));
    EXPECT_LT(loads[0].first, loads[1].first);
    // The first part must stop at a line break, so that the reader never sees half a line while
    // the rest is loading.
    EXPECT_TRUE(view->content().left(static_cast<qsizetype>(loads[0].first)).endsWith('\n'));
    EXPECT_EQ(loads[0].second, QString::fromUtf8("Loading the rest of this file\u2026"));
    EXPECT_EQ(loads[1].second, "");
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);
    // loaded() reports that the content is there, not that the editor holds it. The text is still
    // being appended then, so comparing before isFilling() turns false would see only part of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->fileContentView()->isFilling(); }, 30000));
    EXPECT_EQ(view->fileContentView()->toPlainText(), QString::fromStdString(text));
    EXPECT_EQ(view->fileContentView()->numberWidth(), lineNumberWidth(splitLines(view->content()).size()));
}

TEST_F(FileViewerTest, HiddenViewerLetsItsTextGoAndLoadsAgainWhenShown) {
    writeFile(repo_ + "/tracked.txt", "one\nTWO\n");
    auto view = open(repo_ + "/tracked.txt");
    // The changed file would otherwise stay on Diff, so File is a choice made by hand, which the
    // reload further down must respect.
    view->setSelectedTab(ViewerTab::file);
    view->hide();
    // Checked straight after hide(), with no event loop in between, so the texts must be let go at
    // once and not at some later event.
    EXPECT_FALSE(view->isLoaded());
    EXPECT_TRUE(view->content().isEmpty());
    EXPECT_TRUE(view->diff().isEmpty());
    EXPECT_TRUE(view->fileContentView()->toPlainText().isEmpty());
    EXPECT_TRUE(view->diffView()->text()->toPlainText().isEmpty());
    writeFile(repo_ + "/tracked.txt", "one\nTHREE\n");  // unseen while hidden
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, 15000));
    EXPECT_EQ(view->selectedTab(), ViewerTab::file);  // the reader's choice stays
    EXPECT_EQ(view->fileContentView()->toPlainText(), "one\nTHREE\n");
}

TEST_F(FileViewerTest, SlowLoadShowsItIsBusyThenTheFile) {
    const std::string slow = dir_ / "slow-probe";
    // The helper takes a second and then fails, which holds the load open long enough to look at
    // it. The failure does no harm here, as the text of the file is shown without a diff.
    writeFile(slow, "#!/bin/sh\nsleep 1\nexit 1\n");
    ::chmod(slow.c_str(), 0755);
    auto view = std::make_unique<FileViewerView>(QString::fromStdString(repo_ + "/tracked.txt"), "Some rule");
    view->setGitProbe(QString::fromStdString(slow));
    view->resize(640, 480);
    view->show();
    EXPECT_FALSE(view->isShowingProgress());  // nothing flashes for a quick load
    // The limit lies below the one second that the helper sleeps, so the progress has to appear
    // while the load is still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isShowingProgress(); }, 900));
    EXPECT_FALSE(view->isLoaded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, 15000));
    EXPECT_FALSE(view->isShowingProgress());
    EXPECT_EQ(view->fileContentView()->toPlainText(), "one\ntwo\n");
}

TEST_F(FileViewerTest, FindMovesThroughMatchesRoundTheEndAndEscClosesTheBarFirst) {
    writeFile(repo_ + "/tracked.txt", "alpha\nbeta\nAlpha gamma\n");
    auto view = open(repo_ + "/tracked.txt");
    ASSERT_EQ(view->selectedTab(), ViewerTab::diff);
    view->setSelectedTab(ViewerTab::file);
    // Only a widget in the active window can have the keyboard focus, which the check on the find
    // field relies on.
    view->activateWindow();
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    auto* bar = view->findChild<QWidget*>("findBar");
    auto* field = view->findChild<QLineEdit*>("findField");
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, "alpha");
    // Matches are told apart by where the selection starts. The text has two: "alpha" at 0, and
    // "Alpha" at 11, after six characters for the first line and five for the second.
    const auto selectionStart = [&] { return view->fileContentView()->textCursor().selectionStart(); };
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 11);  // any case
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 0);  // round the end
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(selectionStart(), 11);  // backwards round the start
    field->setText("delta");
    EXPECT_FALSE(view->findNext());
    EXPECT_EQ(view->findChild<QLabel*>("findStatus")->text(), "Not found");
    // Escape closes the innermost thing first: in the find field only the bar goes, and the next
    // one, sent to the text, closes the viewer.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(view->isVisible());
    QTest::keyClick(view->fileContentView(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(FileViewerTest, HeaderElidesWithItsFullTextAtHandAndCopiesWhatItShows) {
    // Eighty extra letters, the long rule name and a window only 480 wide are there to make all
    // three header labels too long for their space.
    const std::string name = "pre-commit\xE2\x80\xAE" + std::string(80, 'n') + ".txt";
    writeFile(repo_ + "/" + name, "x\n");
    auto view = std::make_unique<FileViewerView>(QString::fromStdString(repo_ + "/" + name),
                                                 "A rule name far too long to fit in any badge at all");
    view->setGitProbe(kGitProbe);
    view->resize(480, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, 15000));
    for (const char* objectName : {"ruleBadge", "path", "fileName"}) {
        auto* label = view->findChild<ui::ElidedLabel*>(objectName);
        ASSERT_NE(label, nullptr) << objectName;
        EXPECT_TRUE(label->isElided()) << objectName;
        EXPECT_TRUE(label->shownText().contains(QChar(0x2026))) << objectName;
        // The event is sent by hand, as hovering would send it, and the tool tip is read only
        // afterwards, so a label may fill it in when asked.
        QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(label, &help);
        // The tool tip shows the full text as it is (as markup that only shows it).
        QTextDocument shown;
        shown.setHtml(label->toolTip());
        EXPECT_EQ(shown.toPlainText(), label->text()) << objectName;
        EXPECT_EQ(label->accessibleDescription(), label->text()) << objectName;
    }
    EXPECT_TRUE(view->findChild<ui::ElidedLabel*>("ruleBadge")->shownText().startsWith("A rule"))
        << view->findChild<ui::ElidedLabel*>("ruleBadge")->shownText().toStdString() << " "
        << view->findChild<ui::ElidedLabel*>("ruleBadge")->width();
    auto* copy = view->findChild<QToolButton*>("copyPathButton");
    ASSERT_NE(copy, nullptr);
    copy->click();
    // The clipboard gets the name as the header shows it, with the override spelled out, and in
    // full although the label is elided.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(repo_ + "/pre-commit") +
                                                     QString::fromUtf8("\u27E8U+202E\u27E9") +
                                                     QString(80, 'n') + ".txt");
    ASSERT_NE(view->findChild<QToolButton*>("showInFolderButton"), nullptr);
}

TEST_F(FileViewerTest, BothTabsPadTheirTextAlike) {
    writeFile(repo_ + "/tracked.txt", "one\nTWO\n");
    auto view = open(repo_ + "/tracked.txt");
    // The changed file opened on Diff and File is selected here, so both pages have been on show
    // before their positions are compared.
    view->setSelectedTab(ViewerTab::file);
    QPlainTextEdit* diff = view->diffView()->text();
    FileContentView* file = view->fileContentView();
    // The top of the text is where the viewport begins inside the widget plus the margin of the
    // document, so padding made in either way counts.
    const auto firstLineTop = [](QPlainTextEdit* text) {
        return text->viewport()->mapTo(text, QPoint(0, 0)).y() +
               static_cast<int>(text->document()->documentMargin());
    };
    EXPECT_EQ(firstLineTop(diff), firstLineTop(file));
    EXPECT_GE(diff->viewport()->mapTo(diff, QPoint(0, 0)).x(), ui::kStandardPadding);
    EXPECT_LE(diff->viewport()->geometry().right(), diff->width() - ui::kStandardPadding);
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
    // Changed after the commit, so package.json always has a difference that would show up if a
    // diff covered more than the file asked for.
    writeFile(repo + "/package.json", "{\"changed\": true}\n");
    return repo;
}

// To git a pathspec that starts with ":!" means everything except what follows. Read that way,
// this name would bring in the change to other.txt. The file itself is committed and unchanged, so
// its own name must not appear in the diff either.
TEST(GitDiffPathspecTest, MagicLookingNameIsOnlyThatFile) {
    corvtest::TempDir dir;
    const std::string repo = plainRepo(dir.path().string());
    writeFile(repo + "/:!package.json", "magic\n");
    // The "(literal)" prefix makes git take the rest as a plain name, so that this very file is
    // added.
    git(repo, {"add", "--", ":(literal):!package.json"});
    git(repo, {"commit", "-q", "-m", "magic"});
    writeFile(repo + "/other.txt", "other changed\n");
    const QString diff = loadDiff(QString::fromStdString(repo + "/:!package.json"), kGitProbe).text;
    EXPECT_FALSE(diff.contains("other")) << diff.toStdString();
    EXPECT_FALSE(diff.contains("package.json\n")) << diff.toStdString();
}

}  // namespace
}  // namespace corvane

// How the file viewer lays out what it says, on the real widgets (offscreen) and real
// repositories: notices whole at the full width, a header whose name, repository and rule
// stay readable at the window's default size and under a larger font, text in a monospaced
// face whatever the desktop configures, and git's quoted names shown as the names they are.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>

#include "child_process.h"
#include "platform/file_loading.h"
#include "platform/git_quoting.h"
#include "temp_dir.h"
#include "views/diff_view.h"
#include "views/elided_label.h"
#include "views/file_content_view.h"
#include "views/file_viewer_view.h"
#include "views/toolkit.h"
#include "built_programs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvtest::git;
using corvtest::writeFile;

// The size a finding's window opens at.
constexpr QSize kDefaultViewerSize(640, 480);

// Each test gets a fresh temporary repository with one commit holding a text file and a binary
// one. A test then makes the state it needs on top of that: overwriting a committed file gives a
// change, a name not yet added gives an untracked file, and leaving both alone gives a clean tree.
class ViewerLayoutTest : public ::testing::Test {
  protected:
    // Declared before repo_, whose initialiser reads it: members are initialised in the order they
    // are declared.
    corvtest::TempDir dir_;
    std::string repo_ = dir_ / "repo";
    // A fatal failure here keeps the test body from running, so no test measures a view over a
    // half-made repository.
    void SetUp() override {
        fs::create_directories(repo_);
        ASSERT_EQ(git(repo_, {"init", "-q", "."}), 0);
        writeFile(repo_ + "/tracked.txt", "one\ntwo\n");
        // The length is given because the content holds a zero byte: built from the bare literal,
        // the string would end after "PNG" and the file would be 3 bytes instead of 5.
        writeFile(repo_ + "/image.png", std::string("PNG\0\x01", 5));
        ASSERT_EQ(git(repo_, {"add", "--", "."}), 0);
        ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "init"}), 0);
    }
    // Shows a viewer for the path and runs the event loop until it reports that it has loaded, for
    // at most 15 seconds. The check is an EXPECT because ASSERT returns without a value, which a
    // function returning a view can't do; after a timeout the caller still gets the view.
    std::unique_ptr<FileViewerView> open(const std::string& path, const QString& rule = "Some rule") {
        auto view = std::make_unique<FileViewerView>(QString::fromStdString(path), rule);
        view->setGitProbe(kGitProbe);
        view->resize(kDefaultViewerSize);
        view->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, 15000));
        return view;
    }
};

// A notice is shown whole: as wide as the tab (its text padded at the sides), as tall as
// its text needs at that width, and nothing of it hidden by what holds it.
void expectWhole(QLabel* label, QWidget* tab, const QString& what) {
    // Ends only this helper, not the test that called it. The sizes below mean little for a label
    // that isn't shown.
    ASSERT_TRUE(label->isVisible()) << what.toStdString();
    EXPECT_EQ(label->width(), tab->width()) << what.toStdString();
    // The label itself spans the tab, and its text area is narrower by one standard padding on
    // each side.
    EXPECT_EQ(label->contentsRect().width(), tab->width() - 2 * ui::kStandardPadding) << what.toStdString();
    // heightForWidth gives the height the wrapped text needs at the width the label really has; a
    // shorter label would cut off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what.toStdString();
    // The visible region leaves out whatever a parent clips, so it equals the label's own
    // rectangle only when no edge is hidden.
    EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << what.toStdString();
}

// Opens one file for each reason to have no diff and checks the sentence shown and its geometry,
// then does the same for a sentence too long for one line.
TEST_F(ViewerLayoutTest, DiffNoticesAreShownWholeAtTheFullWidth) {
    // One byte more than the committed image, so the file differs from its commit and the notice
    // has to give the new size, 6 bytes, not 5.
    writeFile(repo_ + "/image.png", std::string("PNG\0\x01\x02", 6));
    writeFile(repo_ + "/new.txt", "fresh\n");
    struct Case {
        std::string path;
        QString notice;  // the start of what the Diff tab says
    };
    const std::vector<Case> cases = {
        {repo_ + "/image.png", "Binary file, 6 bytes"},
        {repo_ + "/.git/HEAD", "This file is inside a git directory"},
        {repo_ + "/tracked.txt", "No git changes detected"},
        {repo_ + "/new.txt", "New file, not tracked by git"},
    };
    for (const auto& c : cases) {
        auto view = open(c.path);
        view->setSelectedTab(ViewerTab::diff);
        // Switching tabs only schedules the layout. The pending events have to run before any
        // width or height is read.
        QApplication::processEvents();
        DiffView* diff = view->diffView();
        // The tab has two labels that can carry a notice, and this takes the one on screen. If
        // neither is visible, notice() is picked and expectWhole fails on its first check.
        QLabel* label = diff->noChanges()->isVisible() ? diff->noChanges() : diff->notice();
        EXPECT_TRUE(label->text().startsWith(c.notice)) << label->text().toStdString();
        expectWhole(label, diff, c.notice);
    }
    // A notice longer than a line wraps, every line of it in view.
    DiffView diff;
    diff.resize(kDefaultViewerSize);
    // An empty diff with a reason, set directly with no repository behind it. The reason is 28
    // characters plus 12 times 25, 328 in all, far more than fits on one line at 640 pixels.
    diff.setDiff({},
                 QString("Could not compare with git: ") + QString("a reason given at length ").repeated(12));
    diff.show();
    QApplication::processEvents();
    EXPECT_GT(diff.noChanges()->height(), 2 * diff.noChanges()->fontMetrics().height());
    expectWhole(diff.noChanges(), &diff, "long");
}

// The header at the window's default size, with the desktop's font and one a quarter larger.
class ViewerHeaderTest : public ViewerLayoutTest, public ::testing::WithParamInterface<double> {
  protected:
    // Read when the fixture is constructed, before SetUp changes the font. The application font is
    // shared by the whole process, so without TearDown putting this back, later tests would run
    // with the enlarged font and a second scaling would build on the first.
    QFont appFont_ = QApplication::font();
    void SetUp() override {
        ViewerLayoutTest::SetUp();
        QFont larger = appFont_;
        // A font's size is set either in pixels or in points, and the other getter then returns
        // -1. Only the one in use can be scaled.
        if (larger.pixelSize() > 0) {
            larger.setPixelSize(qRound(larger.pixelSize() * GetParam()));
        } else {
            // The fractional setter keeps a size such as 10 points times 1.25 = 12.5, which whole
            // points would round.
            larger.setPointSizeF(larger.pointSizeF() * GetParam());
        }
        // Set before a test opens its view, so the widgets are built and laid out with this font
        // from the start.
        QApplication::setFont(larger);
    }
    void TearDown() override { QApplication::setFont(appFont_); }
};

// Puts the header under pressure from all sides: a very deep folder, file names of 9 to 40
// characters and a long rule name. The path is the part that has to give way, while the file name
// and the badge are shown in full.
TEST_P(ViewerHeaderTest, NameRepositoryAndBadgeStayReadable) {
    const std::string folder =
        "src/components/settings/assistants/instructions/for/every/team/of/the/company/and/its/"
        "contractors/in/every/country/it/works/in";
    fs::create_directories(repo_ + "/" + folder);
    // The longest rule names are near 40 characters.
    const QString rule = "JetBrains run configuration modified";
    for (const std::string name : {"AGENTS.md", "copilot-instructions-for-review-agent.md",
                                   "CONTRIBUTING-GUIDELINES-FOR-AI-AGENTS.md"}) {
        const std::string path = repo_ + "/" + folder + "/" + name;
        writeFile(path, "x\n");
        auto view = open(path, rule);
        // Checked first because the path label can only keep the repository's folder in view if
        // the view has found the repository.
        ASSERT_EQ(view->repositoryFolder(), QString::fromStdString(repo_));
        auto* fileName = view->findChild<ui::ElidedLabel*>("fileName");
        auto* pathLabel = view->findChild<ui::PathLabel*>("path");
        auto* badge = view->findChild<ui::ElidedLabel*>("ruleBadge");
        // findChild returns null when no child has that type and object name, and the lines below
        // dereference all three.
        ASSERT_TRUE(fileName && pathLabel && badge);
        EXPECT_FALSE(fileName->isElided()) << name << " shown as " << fileName->shownText().toStdString();
        EXPECT_EQ(fileName->visibleRegion().boundingRect(), fileName->rect()) << name;
        const QString shownPath = pathLabel->shownText();
        // The path has to be shortened here. If it fitted, the next two checks would hold without
        // showing which parts survive the shortening.
        EXPECT_TRUE(pathLabel->isElided()) << shownPath.toStdString();
        EXPECT_TRUE(shownPath.contains("/repo/")) << shownPath.toStdString();
        EXPECT_TRUE(shownPath.endsWith(QString::fromStdString("/" + name))) << shownPath.toStdString();
        // The shortened text must also fit the space it is drawn in, or the label would cut it a
        // second time.
        EXPECT_LE(pathLabel->fontMetrics().horizontalAdvance(shownPath), pathLabel->contentsRect().width());
        EXPECT_FALSE(badge->isElided()) << badge->shownText().toStdString();
        EXPECT_GE(badge->width(), badge->sizeHint().width());
        // Height is checked for badge, name and path alike, since a row of fixed height would clip
        // the tops or tails of letters once the font grows.
        EXPECT_GE(badge->contentsRect().height(), badge->fontMetrics().height());
        EXPECT_GE(fileName->contentsRect().height(), fileName->fontMetrics().height());
        EXPECT_GE(pathLabel->contentsRect().height(), pathLabel->fontMetrics().height());
        EXPECT_EQ(badge->visibleRegion().boundingRect(), badge->rect());
    }
}

// 1.0 leaves the font as it is; 1.25 is the quarter larger.
INSTANTIATE_TEST_SUITE_P(FontScales, ViewerHeaderTest, ::testing::Values(1.0, 1.25));

// Outside a repository, the folder below the watched one stands for it.
TEST_F(ViewerLayoutTest, PathKeepsTheFolderBelowTheWatchedOneOutsideARepository) {
    // A temporary folder of its own, in which git init is not run, so the view finds no repository
    // and has to go by the watched folder.
    corvtest::TempDir elsewhere;
    const std::string deep = elsewhere / "watched/project/a/long/way/down/through/many/folders/of/it/all";
    fs::create_directories(deep);
    writeFile(deep + "/notes.md", "x\n");
    auto view = std::make_unique<FileViewerView>(QString::fromStdString(deep + "/notes.md"), "Rule");
    // Given with a trailing slash on purpose: the folder to keep is still "project", the first one
    // below it.
    view->setWatchedFolders({QString::fromStdString(elsewhere / "watched/")});
    view->setGitProbe(kGitProbe);
    // Smaller than the default window, so that the long path has to be shortened.
    view->resize(400, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, 15000));
    EXPECT_EQ(view->repositoryFolder(), "");
    const QString shown = view->findChild<ui::PathLabel*>("path")->shownText();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("/project/\u2026/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/notes.md")) << shown.toStdString();
}

// Checks which part of the path is treated as the repository: the git folder if there is one, else
// the first folder below the deepest watched folder that holds the file, else -1.
TEST(ElidedPathTest, RepositoryIsTheGitFolderOrTheFolderBelowTheWatchedOne) {
    struct Case {
        QString repository;
        QStringList watched;
        // Counted over the parts between slashes, where the empty part before the leading slash is
        // 0: home is 1, u is 2, src is 3, proj is 4, sub is 5 and f.md is 6.
        int component;  // of "/home/u/src/proj/sub/f.md"
    };
    // In the first case the repository wins over the watched /home/u, which alone would give 3.
    // "/home/u/sr" and "/home/u/src/pro" begin the path as text but end in the middle of a folder
    // name, so they must not match.
    const std::vector<Case> cases = {
        {"/home/u/src/proj", {"/home/u"}, 4},     {"", {"/home/u/src"}, 4},    {"", {"/home/u/src/"}, 4},
        {"", {"/home/u", "/home/u/src/proj"}, 5},  // the deepest watched folder
        {"", {"/home/u/src/proj/sub"}, 5},         // the file right in it: the folder itself
        {"", {"/home/u/sr", "/elsewhere"}, -1},   {"/home/u/src/pro", {}, -1}, {"", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repositoryComponent("/home/u/src/proj/sub/f.md", c.repository, c.watched), c.component)
            << c.repository.toStdString() << " " << c.watched.join(",").toStdString();
}

// The path's parts number project as 4, beta as 6 and file.md as 7. Folders below the kept one are
// hidden first, then those above it, then both.
TEST(ElidedPathTest, HidesTheFoldersBetweenTheRepositoryAndTheNameFirst) {
    const QFontMetrics metrics(ui::textFont(ui::TextStyle::Caption));
    const QString path = "/home/user/src/project/alpha/beta/file.md";
    // Widths are measured in the font in use, not written as pixel counts, so the cases hold for
    // whatever font the machine has. Each width is exactly that of the expected text, which also
    // shows that a text filling the space to the last pixel counts as fitting.
    const auto at = [&](const char* shown) { return metrics.horizontalAdvance(QString::fromUtf8(shown)); };
    struct Case {
        QString path;
        int kept;
        int width;
        const char* shown;
    };
    // Each is the first of the ways to shorten that fits the width it is given.
    const std::vector<Case> cases = {
        {path, 4, at("/home/user/src/project/alpha/beta/file.md"),
         "/home/user/src/project/alpha/beta/file.md"},
        {path, 4, at("/home/user/src/project/\u2026/beta/file.md"),
         "/home/user/src/project/\u2026/beta/file.md"},
        {path, 4, at("/home/user/src/project/\u2026/file.md"), "/home/user/src/project/\u2026/file.md"},
        {path, 4, at("\u2026/project/alpha/beta/file.md"), "\u2026/project/alpha/beta/file.md"},
        {path, 4, at("\u2026/project/\u2026/beta/file.md"), "\u2026/project/\u2026/beta/file.md"},
        {path, 4, at("\u2026/project/\u2026/file.md"), "\u2026/project/\u2026/file.md"},
        {path, 6, at("\u2026/beta/file.md"), "\u2026/beta/file.md"},   // the folder right above the name
        {path, -1, at("\u2026/beta/file.md"), "\u2026/beta/file.md"},  // none known
        {path, 7, at("\u2026/beta/file.md"), "\u2026/beta/file.md"},   // the name itself: none
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::elidedPath(c.path, c.kept, metrics, c.width), QString::fromUtf8(c.shown)) << c.shown;
    // Too narrow for any of that: cut in the middle, within the width.
    const QString squeezed = ui::elidedPath(path, 4, metrics, at("/home/user"));
    // The width of "/home/user" is less than that of the shortest form above that keeps the
    // folder, so the exact text is left open and only the ellipsis and the limit are checked.
    EXPECT_TRUE(squeezed.contains(QChar(0x2026))) << squeezed.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(squeezed), at("/home/user"));
}

// Compares how far narrow and wide characters really advance, instead of trusting the font's name
// or its fixed-pitch hint. In a proportional face an i is much narrower than a W.
bool monospaced(const QFont& font) {
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance('i') == metrics.horizontalAdvance('W') &&
           metrics.horizontalAdvance('.') == metrics.horizontalAdvance('M');
}

// The text views draw in a monospaced face. Offscreen, as under qt6ct with no fixed font
// set, the desktop's "fixed" font is its general, proportional one.
TEST(MonospaceTest, TextViewsDrawInAMonospacedFace) {
    // Neither view is shown or given content, so the face has to be set by the time the
    // constructor ends.
    DiffView diff;
    FileContentView file;
    EXPECT_TRUE(monospaced(diff.text()->font())) << diff.text()->font().toString().toStdString();
    EXPECT_TRUE(monospaced(file.font())) << file.font().toString().toStdString();
    // QFontInfo describes the font the system matched, while QFont holds only what was asked for.
    EXPECT_TRUE(QFontInfo(file.font()).fixedPitch());
}

// A fixed font configured as a proportional family (qt6ct set wrongly), or as one that is
// not installed, still gives a monospaced face.
TEST(MonospaceTest, ProportionalFixedFontIsReplaced) {
    for (const QString family : {"DejaVu Sans", "DejaVu Serif", "Sans Serif", "No Such Family"}) {
        const QFont font = ui::monospacedFont(QFont(family));
        EXPECT_TRUE(monospaced(font)) << family.toStdString() << " gave " << font.toString().toStdString();
    }
    // The desktop's own choice goes through the same replacement, whether it is monospaced already
    // or not.
    const QFont configured = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    EXPECT_TRUE(monospaced(ui::monospacedFont(configured))) << configured.toString().toStdString();
}

// The file is committed before it is edited, so the view gets a real diff with both an old and a
// new name. The two bytes C3 84 are Ä in UTF-8, which git by default writes as "\303\204" inside
// quotes.
TEST_F(ViewerLayoutTest, DiffHeaderShowsNamesThatAreNotAscii) {
    writeFile(repo_ + "/\xC3\x84rger.md", "alt\n");
    ASSERT_EQ(git(repo_, {"add", "--", "."}), 0);
    ASSERT_EQ(git(repo_, {"commit", "-q", "-m", "umlaut"}), 0);
    writeFile(repo_ + "/\xC3\x84rger.md", "neu\n");
    auto view = open(repo_ + "/\xC3\x84rger.md");
    const QString shown = view->diffView()->text()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("diff --git a/\u00C4rger.md b/\u00C4rger.md\n")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("\n--- a/\u00C4rger.md\n+++ b/\u00C4rger.md\n")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("\n-alt\n+neu")) << shown.toStdString();
    // Looks for a backslash followed by 303 as text, the sign that git's quoted form has reached
    // the screen.
    EXPECT_FALSE(shown.contains("\\303")) << shown.toStdString();
}

TEST(GitQuotingTest, QuotedPathsReadAsText) {
    // Octal escapes are bytes, joined before they are read as UTF-8: \303\204 is C3 84, one Ä.
    // Bytes that form no character, and control characters, appear by number between angle
    // brackets. So does U+202E (\342\200\256), which would otherwise turn the text after it around
    // and make "txt.exe" read as "exe.txt". \400 is 256, too large for a byte, and stays as
    // written, as does a name whose quote isn't closed.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"("a/\303\204rger.md")", "a/\u00C4rger.md"},
        {R"("a/\377x")", "a/\u27E80xFF\u27E9x"},
        {R"("a/\303")", "a/\u27E80xC3\u27E9"},  // a sequence cut short
        {R"("a/tab\there")", "a/tab\u27E8U+0009\u27E9here"},
        {R"("a/new\nline")", "a/new\u27E8U+000A\u27E9line"},
        {R"("a/\342\200\256txt.exe")", "a/\u27E8U+202E\u27E9txt.exe"},
        {R"("a/q\"uote\\d")", R"(a/q"uote\d)"},
        {R"("a/\x\400")", R"(a/\x\400)"},  // not escapes git writes
        {R"("a/<b>x</b>")", "a/<b>x</b>"},
        {R"("unclosed)", R"("unclosed)"},
    };
    for (const auto& [quoted, shown] : cases)
        EXPECT_EQ(unquotedGitPath(QString::fromUtf8(quoted)), QString::fromUtf8(shown)) << quoted;
}

TEST(GitQuotingTest, OnlyTheHeaderIsRewritten) {
    // Raw strings keep git's backslashes as they are, and the ordinary strings between them supply
    // the real line breaks. Each kind of header line that names a file occurs once. The removed
    // line after @@ looks just like a quoted name but is file content, so it has to come out
    // untouched.
    const QString diff = QString::fromUtf8(R"(diff --git "a/\303\244 x.md" "b/\303\244 y.md")"
                                           "\nsimilarity index 90%\n"
                                           R"(rename from "\303\244 x.md")"
                                           "\n"
                                           R"(rename to "\303\244 y.md")"
                                           "\n"
                                           R"(--- "a/\303\244 x.md")"
                                           "\n"
                                           R"(+++ "b/\303\244 y.md")"
                                           "\n@@ -1 +1 @@\n"
                                           R"(-"\303\244")"
                                           "\n+x\n");
    EXPECT_EQ(withReadablePaths(diff), QString::fromUtf8("diff --git a/\u00E4 x.md b/\u00E4 y.md\n"
                                                         "similarity index 90%\n"
                                                         "rename from \u00E4 x.md\n"
                                                         "rename to \u00E4 y.md\n"
                                                         "--- a/\u00E4 x.md\n"
                                                         "+++ b/\u00E4 y.md\n"
                                                         "@@ -1 +1 @@\n"
                                                         R"(-"\303\244")"
                                                         "\n+x\n"));
    // With no quoted name in the header, the text comes back the same, including the quotes inside
    // the hunk.
    const QString plain = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-\"q\"\n+x\n";
    EXPECT_EQ(withReadablePaths(plain), plain);
}

// Sizes read as people read them, in the language shown.
TEST_F(ViewerLayoutTest, SizesAreShownAsPeopleReadThem) {
    // The zero byte is what makes this content binary, so here too the length has to be given.
    writeFile(repo_ + "/small.bin", std::string("a\0b", 3));
    writeFile(repo_ + "/larger.bin", std::string(1536, '\0'));
    // 5 << 20 is 5 times 1,048,576 bytes, hence 5.0 MiB; the 1536 bytes above are 1.5 times 1024.
    // This file goes through the view and the smaller ones through loadFile, so both routes are
    // checked.
    writeFile(repo_ + "/large.bin", std::string(5 << 20, '\0'));
    EXPECT_EQ(loadFile(QString::fromStdString(repo_ + "/small.bin")).notice,
              "Binary file, 3 bytes, not shown");
    EXPECT_EQ(loadFile(QString::fromStdString(repo_ + "/larger.bin")).notice,
              "Binary file, 1.5 KiB, not shown");
    auto view = open(repo_ + "/large.bin");
    EXPECT_EQ(view->fileNotice(), "Binary file, 5.0 MiB, not shown");
    // A default-constructed QLocale is a copy of the current default. It is put back at the end
    // because the default belongs to the whole process; the checks in between are EXPECTs, so a
    // failure doesn't skip that step.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Only the number and its unit follow the locale: a decimal comma, and the German "Bytes" with
    // a capital. The words around them stay English.
    EXPECT_EQ(binaryFileText(1536), "Binary file, 1,5 KiB, not shown");
    EXPECT_EQ(binaryFileText(3), "Binary file, 3 Bytes, not shown");
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace corvane

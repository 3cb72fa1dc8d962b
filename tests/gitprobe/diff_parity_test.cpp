// The git helper's diff text against the git program's own: for each kind of change a
// real repository is built, and what `corvane-gitprobe diff` answers must be, byte for
// byte, what `git diff HEAD -- <name>` prints in the file's folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "git_probe.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProbeTime = 10s;

// What the git program printed on stdout, and how it ended.
struct GitOutput {
    int status = -1;
    std::string text;
    std::string errors;
};

// Runs /usr/bin/git with `args` in `dir`, stdout a pipe, with an environment of HOME and
// XDG_CONFIG_HOME only (the two the helper is given), both in `home`. A shell prints a
// mark with git's exit status on the same pipe after git ends, so that all of git's
// output has been collected once the mark is there.
GitOutput runGit(const std::string& home, const std::string& dir, const std::vector<std::string>& args) {
    static const std::string kMark = "\036corvtest-exit ";
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-i",
                                     "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/.config",
                                     "/bin/sh",
                                     "-c",
                                     "\"$@\"; printf '\\036corvtest-exit %d\\n' \"$?\"",
                                     "sh",
                                     "/usr/bin/git"};
    argv.insert(argv.end(), args.begin(), args.end());
    corvtest::ChildProcess child(argv, dir);
    child.closeStdin();
    const bool ended = child.waitStdout(
        [&](const std::string& out) {
            const std::size_t mark = out.rfind(kMark);
            return mark != std::string::npos && out.ends_with("\n") && out.find('\n', mark) == out.size() - 1;
        },
        30s);
    GitOutput output;
    output.errors = child.stderrText();
    if (!ended || child.wait(10s) != 0) return output;
    const std::string out = child.stdoutText();
    const std::size_t mark = out.rfind(kMark);
    output.text = out.substr(0, mark);
    output.status = std::stoi(out.substr(mark + kMark.size()));
    return output;
}

// A repository in a folder of its own, and the steps the cases take in it.
class Work {
  public:
    explicit Work(std::string root) : root_(std::move(root)) {}

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    void write(const std::string& relative, const std::string& content) const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        corvtest::writeFile(path(relative), content);
    }
    void remove(const std::string& relative) const { ASSERT_TRUE(fs::remove(path(relative))) << relative; }
    void chmod(const std::string& relative, mode_t mode) const {
        ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0) << relative;
    }
    void symlink(const std::string& target, const std::string& relative) const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        fs::create_symlink(target, path(relative));
    }
    void git(const std::vector<std::string>& args) const {
        ASSERT_EQ(corvtest::git(root_, args), 0) << "git " << ::testing::PrintToString(args);
    }

  private:
    std::string root_;
};

// Sets HOME and XDG_CONFIG_HOME to an empty folder for the test, so that neither the git
// program nor the helper reads the developer's own git configuration.
class NoUserGitConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_ + "/.config");
        for (auto& [name, saved] : saved_) {
            if (const char* value = std::getenv(name.c_str())) saved = value;
        }
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
        fs::create_directories(work_.root());
        ASSERT_NO_FATAL_FAILURE(work_.git({"init", "-q", "."}));
    }
    void TearDown() override {
        for (const auto& [name, saved] : saved_) {
            if (saved) {
                ::setenv(name.c_str(), saved->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // The git program's diff of the file at `relative` against HEAD, run in its folder.
    GitOutput gitDiffHead(const std::string& relative) const {
        const fs::path file(work_.path(relative));
        return runGit(home_, file.parent_path().string(), {"diff", "HEAD", "--", file.filename().string()});
    }
    // The git program's diff of the whole file at `relative` as added, run in its folder.
    GitOutput gitDiffAsAdded(const std::string& relative) const {
        const fs::path file(work_.path(relative));
        return runGit(home_, file.parent_path().string(),
                      {"diff", "--no-index", "/dev/null", file.filename().string()});
    }

    corvtest::TempDir dir_;
    std::string home_ = dir_ / "home";
    Work work_{dir_ / "repo"};

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_ = {{"HOME", {}},
                                                                              {"XDG_CONFIG_HOME", {}}};
};

// --- Contents the cases start from and change to.

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Small C functions, one after another, a blank line between them.
std::vector<std::string> cFunctionLines(int count) {
    std::vector<std::string> lines = {"#include <stdio.h>", ""};
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        lines.insert(lines.end(), {"static int step" + n + "(int x)", "{", "    int y = x * " + n + ";",
                                   "    if (y > 100) {", "        y -= 100;", "    }",
                                   "    return y + " + n + ";", "}", ""});
    }
    lines.insert(lines.end(),
                 {"int main(void)", "{", "    printf(\"%d\\n\", step1(2));", "    return 0;", "}"});
    return lines;
}

std::string cSource(int count) {
    return joined(cFunctionLines(count));
}

// The line number (from 0) of `text` in `lines`.
std::size_t lineOf(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == text) return i;
    }
    ADD_FAILURE() << "no line " << text;
    return 0;
}

std::string withLineChanged(int functions, const std::string& from, const std::string& to) {
    auto lines = cFunctionLines(functions);
    lines[lineOf(lines, from)] = to;
    return joined(lines);
}

// `text` with every line ending in CR LF.
std::string withCrlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// A long file edited all over: blocks moved down and up, a function inserted between two
// others, a guard repeated (where the indent heuristic moves the hunk's edges), lines
// changed, added and removed.
std::string longSourceEdited() {
    auto lines = cFunctionLines(60);
    auto at = [&](const std::string& text) { return static_cast<std::ptrdiff_t>(lineOf(lines, text)); };
    auto erase = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        std::vector<std::string> cut(lines.begin() + from, lines.begin() + to);
        lines.erase(lines.begin() + from, lines.begin() + to);
        return cut;
    };
    // step3 to step5 move below step40.
    auto moved = erase(at("static int step3(int x)"), at("static int step6(int x)"));
    lines.insert(lines.begin() + at("static int step41(int x)"), moved.begin(), moved.end());
    // step50 moves up above step20.
    auto raised = erase(at("static int step50(int x)"), at("static int step51(int x)"));
    lines.insert(lines.begin() + at("static int step20(int x)"), raised.begin(), raised.end());
    // A new function between step10 and step11, shaped like its neighbours.
    lines.insert(lines.begin() + at("static int step11(int x)"),
                 {"static int extra(int x)", "{", "    int y = x * 7;", "    if (y > 100) {",
                  "        y -= 100;", "    }", "    return y + 7;", "}", ""});
    lines[at("    int y = x * 15;")] = "    int y = x * 15 + 1;";
    lines[at("    return y + 25;")] = "    return y - 25;";
    lines[at("    int y = x * 33;")] = "    long y = x * 33;";
    erase(at("static int step45(int x)"), at("static int step46(int x)"));
    lines.insert(lines.begin() + at("static int step55(int x)") + 3, {"    /* checked */", "    y += 1;"});
    // The same guard again, a blank line after it: without the indent heuristic the hunk
    // would start at the blank line below the first guard.
    lines.insert(lines.begin() + at("    int y = x * 30;") + 1,
                 {"    if (y > 100) {", "        y -= 100;", "    }", ""});
    return joined(lines);
}

// --- The cases.

struct DiffCase {
    std::string name;
    std::string file;                         ///< the file asked about, relative to the work tree
    std::function<void(const Work&)> before;  ///< what the one commit holds
    std::function<void(const Work&)> change;  ///< what changes after it
    bool changed = true;                      ///< whether git prints a diff at all
};

void PrintTo(const DiffCase& c, std::ostream* os) {
    *os << c.name;
}

class DiffParityTest : public NoUserGitConfigTest, public ::testing::WithParamInterface<DiffCase> {};

TEST_P(DiffParityTest, HelperTextIsWhatGitDiffHeadPrints) {
    const DiffCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.before(work_));
    ASSERT_NO_FATAL_FAILURE(work_.git({"add", "-A", "."}));
    ASSERT_NO_FATAL_FAILURE(work_.git({"commit", "-q", "--allow-empty", "-m", "base"}));
    ASSERT_NO_FATAL_FAILURE(c.change(work_));

    const GitOutput git = gitDiffHead(c.file);
    ASSERT_EQ(git.status, 0) << git.errors;
    ASSERT_EQ(git.text.empty(), !c.changed) << "the case did not set up what it means to:\n" << git.text;

    const common::DiffAnswer answer = common::probeFileDiff(GITPROBE_PATH, work_.path(c.file), kProbeTime);
    std::error_code absent;
    const bool gone = !fs::exists(fs::symlink_status(work_.path(c.file), absent));
    EXPECT_EQ(answer.kind, gone && c.changed ? common::DiffKind::deleted : common::DiffKind::changes)
        << answer.why;
    EXPECT_EQ(answer.why, "");
    EXPECT_EQ(answer.text, git.text);
}

// Needs git's C quoting: a double quote, a backslash, a tab and a newline, and a space
// (git ends the quoted ---/+++ names with a tab), in UTF-8 with an accent.
const std::string kOddName = "say \"h\xc3\xa9\"\\to\tme\nnow.txt";
const std::string kAccentedName = "r\xc3\xa9sum\xc3\xa9 final.txt";
// A function line ending in blanks: the hunk header shows it without them.
const std::string kBlankEndedFunction =
    "int f(void)  \t\n{\n    int a = 1;\n    int b = 2;\n    int c = 3;\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffParityTest,
    ::testing::Values(
        DiffCase{"LineChangedInsideAFunction", "main.c", [](const Work& w) { w.write("main.c", cSource(8)); },
                 [](const Work& w) {
                     w.write("main.c",
                             withLineChanged(8, "    int y = x * 4;", "    int y = x * 4 + offset;"));
                 }},
        DiffCase{"ChangesNearTopAndBottomMakeTwoHunks", "main.c",
                 [](const Work& w) { w.write("main.c", cSource(12)); },
                 [](const Work& w) {
                     auto lines = cFunctionLines(12);
                     lines.front() = "#include <stdlib.h>";
                     lines[lines.size() - 2] = "    return 1;";
                     w.write("main.c", joined(lines));
                 }},
        DiffCase{"FinalNewlineLost", "notes.txt",
                 [](const Work& w) { w.write("notes.txt", "one\ntwo\nthree\n"); },
                 [](const Work& w) { w.write("notes.txt", "one\ntwo\nthree"); }},
        DiffCase{"FinalNewlineGained", "notes.txt",
                 [](const Work& w) { w.write("notes.txt", "one\ntwo\nthree"); },
                 [](const Work& w) { w.write("notes.txt", "one\ntwo\nthree\n"); }},
        DiffCase{"LastLineChangedWithoutFinalNewline", "notes.txt",
                 [](const Work& w) { w.write("notes.txt", "one\ntwo\nthree"); },
                 [](const Work& w) { w.write("notes.txt", "one\ntwo\nTHREE"); }},
        DiffCase{"TrackedFileDeletedFromTheWorkTree", "sub/gone.txt",
                 [](const Work& w) {
                     w.write("sub/gone.txt", numberedLines(5));
                     w.write("sub/keep.txt", "kept\n");
                 },
                 [](const Work& w) { w.remove("sub/gone.txt"); }},
        DiffCase{"FileRemovedWithGitRm", "sub/gone.txt",
                 [](const Work& w) {
                     w.write("sub/gone.txt", numberedLines(5));
                     w.write("sub/keep.txt", "kept\n");
                 },
                 [](const Work& w) {
                     w.git({"rm", "-q", "sub/gone.txt"});
                 }},
        DiffCase{"FileRemovedFromTheIndexButStillOnDisk", "kept.txt",
                 [](const Work& w) { w.write("kept.txt", numberedLines(3)); },
                 [](const Work& w) {
                     w.git({"rm", "-q", "--cached", "kept.txt"});
                 }},
        DiffCase{"FileStagedAsNew", "added.txt", [](const Work& w) { w.write("README", "readme\n"); },
                 [](const Work& w) {
                     w.write("added.txt", "fresh\ncontent\n");
                     w.git({"add", "added.txt"});
                 }},
        DiffCase{"FileStagedAsNewThenRemovedHasNoText", "added.txt",
                 [](const Work& w) { w.write("README", "r\n"); },
                 [](const Work& w) {
                     w.write("added.txt", "fresh\n");
                     w.git({"add", "added.txt"});
                     w.remove("added.txt");
                 },
                 false},
        DiffCase{"FileAddedWithIntentToAdd", "later.txt",
                 [](const Work& w) { w.write("README", "readme\n"); },
                 [](const Work& w) {
                     w.write("later.txt", "to be added\n");
                     w.git({"add", "-N", "later.txt"});
                 }},
        DiffCase{"StagedAndUnstagedChangesInOneFile", "notes.txt",
                 [](const Work& w) { w.write("notes.txt", numberedLines(20)); },
                 [](const Work& w) {
                     std::string text = numberedLines(20);
                     text.replace(text.find("line 2\n"), 7, "line two\n");
                     w.write("notes.txt", text);
                     w.git({"add", "notes.txt"});
                     text.replace(text.find("line 17\n"), 8, "line seventeen\n");
                     w.write("notes.txt", text);
                 }},
        DiffCase{"ModeChangeOnly", "run.sh", [](const Work& w) { w.write("run.sh", "#!/bin/sh\necho hi\n"); },
                 [](const Work& w) { w.chmod("run.sh", 0755); }},
        DiffCase{"ModeChangeWithContent", "run.sh",
                 [](const Work& w) { w.write("run.sh", "#!/bin/sh\necho hi\n"); },
                 [](const Work& w) {
                     w.write("run.sh", "#!/bin/sh\necho hello\n");
                     w.chmod("run.sh", 0755);
                 }},
        DiffCase{"FileInASubdirectoryIsNamedFromTheTop", "src/lib/util.c",
                 [](const Work& w) { w.write("src/lib/util.c", cSource(4)); },
                 [](const Work& w) {
                     w.write("src/lib/util.c", withLineChanged(4, "    return y + 2;", "    return y + 22;"));
                 }},
        DiffCase{"NameBeginningWithADash", "-rf.txt", [](const Work& w) { w.write("-rf.txt", "a\nb\n"); },
                 [](const Work& w) { w.write("-rf.txt", "a\nB\n"); }},
        DiffCase{"NameWithSpaces", "my notes.txt", [](const Work& w) { w.write("my notes.txt", "a\nb\n"); },
                 [](const Work& w) { w.write("my notes.txt", "a\nB\n"); }},
        DiffCase{"NameWithSpacesAndNonAscii", kAccentedName,
                 [](const Work& w) { w.write(kAccentedName, "a\nb\n"); },
                 [](const Work& w) { w.write(kAccentedName, "a\nB\n"); }},
        DiffCase{"NameNeedingQuotesAndEscapes", kOddName, [](const Work& w) { w.write(kOddName, "a\nb\n"); },
                 [](const Work& w) { w.write(kOddName, "a\nB\n"); }},
        DiffCase{"DeletedFileWithSpaceInItsName", "old notes.txt",
                 [](const Work& w) { w.write("old notes.txt", "a\nb\n"); },
                 [](const Work& w) { w.remove("old notes.txt"); }},
        DiffCase{"UnchangedFileHasNoText", "same.txt", [](const Work& w) { w.write("same.txt", "same\n"); },
                 [](const Work&) {}, false},
        DiffCase{"EmptyFileGainsText", "empty.txt", [](const Work& w) { w.write("empty.txt", ""); },
                 [](const Work& w) { w.write("empty.txt", "first\nsecond\n"); }},
        DiffCase{"FileEmptied", "notes.txt", [](const Work& w) { w.write("notes.txt", "first\nsecond\n"); },
                 [](const Work& w) { w.write("notes.txt", ""); }},
        DiffCase{"CrlfLinesEdited", "dos.c", [](const Work& w) { w.write("dos.c", withCrlf(cSource(4))); },
                 [](const Work& w) {
                     w.write("dos.c",
                             withCrlf(withLineChanged(4, "    int y = x * 2;", "    int y = x * 2 - 1;")));
                 }},
        DiffCase{"LfLinesTurnedCrlf", "dos.txt",
                 [](const Work& w) { w.write("dos.txt", "one\ntwo\nthree\n"); },
                 [](const Work& w) { w.write("dos.txt", "one\r\ntwo\r\nthree\r\n"); }},
        DiffCase{"CrlfAttributeConvertsTheWorkTreeText", "dos.txt",
                 [](const Work& w) {
                     w.write(".gitattributes", "*.txt text eol=crlf\n");
                     w.write("dos.txt", "one\r\ntwo\r\nthree\r\n");
                 },
                 [](const Work& w) { w.write("dos.txt", "one\r\nTWO\r\nthree\r\n"); }},
        DiffCase{
            "ControlCharactersWithoutNulStayText", "raw.txt",
            [](const Work& w) { w.write("raw.txt", "\x01\x02\x03\x1b[31mred\x1b[0m\n\x05\x06\x7f\n"); },
            [](const Work& w) { w.write("raw.txt", "\x01\x02\x03\x1b[32mgreen\x1b[0m\n\x05\x06\x7f\n"); }},
        DiffCase{"TrackedFileMatchingAnIgnoreRule", "build.log",
                 [](const Work& w) { w.write("build.log", "ok\n"); },
                 [](const Work& w) {
                     w.write(".gitignore", "*.log\n");
                     w.write("build.log", "failed\n");
                 }},
        DiffCase{"FunctionLineEndingInBlanks", "blanks.c",
                 [](const Work& w) { w.write("blanks.c", kBlankEndedFunction + "    return a;\n}\n"); },
                 [](const Work& w) { w.write("blanks.c", kBlankEndedFunction + "    return b;\n}\n"); }},
        DiffCase{"SymlinkTargetChanged", "link", [](const Work& w) { w.symlink("old-target", "link"); },
                 [](const Work& w) {
                     w.remove("link");
                     w.symlink("elsewhere/new-target", "link");
                 }},
        DiffCase{"LongFileWithMovedBlocksAndInsertedCode", "long.c",
                 [](const Work& w) { w.write("long.c", cSource(60)); },
                 [](const Work& w) { w.write("long.c", longSourceEdited()); }}),
    [](const auto& testCase) { return testCase.param.name; });

// --- A file git does not track.

class UntrackedDiffTest : public NoUserGitConfigTest {};

TEST_F(UntrackedDiffTest, UntrackedFileComesBackAsWholeFileAddedLikeNoIndexDiff) {
    work_.write("README", "readme\n");
    ASSERT_NO_FATAL_FAILURE(work_.git({"add", "README"}));
    ASSERT_NO_FATAL_FAILURE(work_.git({"commit", "-q", "-m", "base"}));
    work_.write("draft notes.txt", "first\nsecond\nthird\n");

    // --no-index exits 1 when the two differ, as they do here.
    const GitOutput git = gitDiffAsAdded("draft notes.txt");
    ASSERT_EQ(git.status, 1) << git.errors;
    ASSERT_NE(git.text, "");

    const common::DiffAnswer answer =
        common::probeFileDiff(GITPROBE_PATH, work_.path("draft notes.txt"), kProbeTime);
    EXPECT_EQ(answer.kind, common::DiffKind::untracked) << answer.why;
    EXPECT_EQ(answer.text, git.text);
}

}  // namespace
}  // namespace corvane

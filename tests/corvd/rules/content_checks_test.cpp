// The content tests read files as the tools that run them do: VS Code's lenient JSON for
// tasks, JSON with escapes for npm's scripts, and UTF-8 for characters nobody sees.

#include "rules/content_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/json_scan.h"
#include "temp_dir.h"

namespace corvd {
namespace {

// One row of the table: content is written to a file, and check run on that file must return
// holds. The name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct ContentCase {
    std::string name;
    bool (*check)(const Content&);
    std::string content;
    bool holds;
};

// GoogleTest finds this overload through the argument's namespace and prints the name instead of
// the bytes of the struct.
void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.name;
}

class ContentCheckTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentCheckTest, ReadsAsTheToolDoes) {
    corvtest::TempDir dir;
    corvtest::writeFile(dir / "file", GetParam().content);
    EXPECT_EQ(GetParam().check(Content(dir / "file")), GetParam().holds);
}

// Short names for the table below. Each decays to the function pointer that ContentCase::check
// takes.
const auto tasks = tasksRunUnseen;
const auto scripts = runsInstallScripts;
const auto hidden = hidesCharacters;

// Near pairs of rows mark where a check begins to hold. A byte order mark at the very start is
// accepted, while the same three bytes later are hidden text. The quoted word postinstall counts
// even as an entry of keywords, but install counts only as a key of the top-level scripts object:
// under config, or inside a value such as npm install, it does not. For tasks, key and value must
// match in case and in role, so swapped or lower-case words do not count.
INSTANTIATE_TEST_SUITE_P(
    Tables, ContentCheckTest,
    ::testing::Values(
        ContentCase{"tasks_literal", tasks, R"({"runOptions": {"runOn": "folderOpen"}})", true},
        ContentCase{"tasks_no_blank", tasks, R"({"runOptions":{"runOn":"folderOpen"}})", true},
        ContentCase{"tasks_blanks_around_colon", tasks, R"({"runOn" : "folderOpen"})", true},
        ContentCase{"tasks_across_lines", tasks, "{\"runOn\":\n\n\t\"folderOpen\"}", true},
        ContentCase{"tasks_after_line_comment", tasks,
                    "{// opens with the folder\n\"runOn\"://x\n\"folderOpen\"}", true},
        ContentCase{"tasks_after_block_comment", tasks, R"({"runOn": /* "default" */ "folderOpen",})", true},
        ContentCase{"tasks_trailing_commas", tasks,
                    R"({"tasks": [{"runOptions": {"runOn": "folderOpen",},},],})", true},
        ContentCase{"tasks_escaped_key", tasks, R"({"run\u004fn": "folder\u004fpen"})", true},
        ContentCase{"tasks_reveal_never", tasks, R"({"presentation":{"reveal":"never"}})", true},
        ContentCase{"tasks_reveal_silent", tasks, R"({"presentation": {"reveal": "silent"}})", false},
        ContentCase{"tasks_run_on_default", tasks, R"({"runOptions": {"runOn": "default"}})", false},
        ContentCase{"tasks_values_swapped", tasks, R"({"folderOpen": "runOn", "never": "reveal"})", false},
        // The literal texts count even in a comment; the looser forms only where VS Code reads them.
        ContentCase{"tasks_commented_out", tasks,
                    "{\n// \"runOn\":\"folderOpen\"\n/* \"reveal\":\"never\" */}", false},
        ContentCase{"tasks_in_a_string", tasks, R"({"label": "runOn:folderOpen"})", false},
        ContentCase{"tasks_case_differs", tasks, R"({"runon": "folderopen"})", false},
        ContentCase{"scripts_literal_anywhere", scripts, R"({"keywords": ["postinstall"]})", true},
        ContentCase{"scripts_install", scripts, R"({"scripts":{"install":"node evil.js"}})", true},
        ContentCase{"scripts_escaped_postinstall", scripts, R"({"scripts":{"post\u0069nstall":"x"}})", true},
        ContentCase{"scripts_escaped_everything", scripts, R"({"\u0073cripts":{"\u0070reinstall":"x"}})",
                    true},
        ContentCase{"scripts_surrogate_noise_before", scripts,
                    "{\"a\":\"\\ud800\",\"b\":1e400,\"scripts\":{\"install\":\"x\"}}", true},
        ContentCase{"scripts_postprepare", scripts, R"({"scripts": {"postprepare": "x"}})", true},
        ContentCase{"scripts_test_only", scripts, R"({"scripts": {"test": "jest", "build": "tsc"}})", false},
        ContentCase{"scripts_nested_install", scripts, R"({"config": {"scripts": {"install": "x"}}})", false},
        ContentCase{"scripts_install_in_value", scripts, R"({"scripts": {"setup": "npm install"}})", false},
        ContentCase{"hidden_plain_text", hidden, "Use tabs.\nRun tests before committing. Ünïcödé is fine.\n",
                    false},
        ContentCase{"hidden_bom_at_start", hidden, "\xEF\xBB\xBFUse tabs.\n", false},
        ContentCase{"hidden_bom_later", hidden, "Use tabs.\xEF\xBB\xBF\n", true},
        ContentCase{"hidden_zero_width_space", hidden, "Use\xE2\x80\x8Btabs.\n", true},
        ContentCase{"hidden_zero_width_joiner", hidden,
                    "a\xE2\x80\x8D"
                    "b",
                    true},
        ContentCase{"hidden_word_joiner", hidden,
                    "a\xE2\x81\xA0"
                    "b",
                    true},
        ContentCase{"hidden_bidi_override", hidden,
                    "a\xE2\x80\xAE"
                    "b",
                    true},
        ContentCase{"hidden_bidi_isolate", hidden,
                    "a\xE2\x81\xA6"
                    "b",
                    true},
        ContentCase{"hidden_tag_characters", hidden, "Be nice.\xF3\xA0\x81\x94\xF3\xA0\x81\xA5\n", true},
        ContentCase{"hidden_tag_cancel", hidden, "x\xF3\xA0\x81\xBF", true},
        ContentCase{"hidden_neighbours_are_visible", hidden,
                    "\xE2\x80\x94 dash \xE2\x80\x9C quote \xE2\x81\x84 slash", false},
        ContentCase{"hidden_emoji", hidden, "ship it \xF0\x9F\x9A\x80\n", false}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(ContentCheckChunkTest, CharactersAndKeysSplitAcrossReadsAreSeen) {
    corvtest::TempDir dir;
    // Put the hidden character and the escaped key right across the reader's chunk boundary.
    for (std::size_t before : {Content::kChunkSize - 1, Content::kChunkSize - 2, Content::kChunkSize - 5}) {
        const std::string padding(before, ' ');
        // With kChunkSize - 1 bytes before it, the character E2 80 8B is cut after its first byte,
        // and with kChunkSize - 2 after its second. A check that looked at each chunk alone would
        // miss both.
        corvtest::writeFile(dir / "hidden", padding + "\xE2\x80\x8B tail");
        EXPECT_TRUE(hidesCharacters(Content(dir / "hidden"))) << before;
        corvtest::writeFile(dir / "tasks", "{" + padding.substr(1) + R"("run\u004fn": "folderOpen"})");
        EXPECT_TRUE(tasksRunUnseen(Content(dir / "tasks"))) << before;
    }
}

// Every member the scanner reports, as "parents/key=value".
std::vector<std::string> members(const std::vector<std::string>& pieces) {
    std::vector<std::string> seen;
    JsonScanner scanner(
        [&](const std::vector<std::string>& parents, std::string_view key, std::string_view value) {
            // An object in an array has no key of its own and adds an empty parent, so x inside
            // o's arr gives o/arr//x=y.
            std::string line;
            for (const std::string& p : parents) line += p + "/";
            seen.push_back(line + std::string(key) + "=" + std::string(value));
            return true;
        });
    // One scanner takes all the pieces in order, so whatever it is in the middle of must carry
    // over from one feed to the next.
    for (const std::string& piece : pieces) scanner.feed(piece);
    return seen;
}

TEST(JsonScannerTest, SameMembersWhateverThePieces) {
    const std::string text =
        R"({"a": "1", /* c */ "o": {"k\"ey": "v\u00e9\ud83d\ude80", "n": 2, "arr": [{"x": "y"}, "s"]}, "z": "\ud800!"})";
    const std::vector<std::string> expected = {"a=1", "o/k\"ey=v\xC3\xA9\xF0\x9F\x9A\x80", "o/arr//x=y",
                                               "z=\xEF\xBF\xBD!"};
    EXPECT_EQ(members({text}), expected);
    std::vector<std::string> bytes;
    // Pieces of one byte cut every escape, the surrogate pair and the comment marks at each
    // possible place.
    for (char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(members(bytes), expected);
}

TEST(JsonScannerTest, DeepNestingIsFollowedWithoutGrowing) {
    std::string text;
    for (std::size_t i = 0; i < 100000; ++i) text += R"({"k":)";
    text += R"("deep")";
    for (std::size_t i = 0; i < 100000; ++i) text += "}";
    text = R"({"before": "1", "nest": )" + text + R"(, "after": "2"})";
    // The value at the bottom is not reported, yet after is, and without parents. The scanner must
    // therefore go on counting closing braces at depths whose members it leaves out, or it would
    // not know that it is back at the top level.
    EXPECT_EQ(members({text}), (std::vector<std::string>{"before=1", "after=2"}));
}

}  // namespace
}  // namespace corvd

/*
 * Checks the detectors for npm, yarn and pnpm lockfiles, which tell whether a package source is
 * plain http or a local file. Each table row pairs a detector with a lockfile text and the
 * expected verdict; the test body writes the text to a temporary file and passes it on through
 * Content. Separate tests use Content's own constants to put a source across a chunk boundary or
 * past the byte cap. The last table generates honest lockfiles of 12 to 20 MB and requires that
 * they are not flagged.
 */
#include "rules/insecure_source.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace corvd {
namespace {

struct SourceCase {
    // Becomes part of the test's name through the lambda that ends the table, so it must be unique
    // there and hold only letters, digits and underscores.
    std::string name;
    bool (*check)(const Content&);
    // A std::string rather than a literal, since some rows are built at run time, such as those
    // nested 100000 deep or holding the bytes \xff\xc0.
    std::string content;
    // True when the text holds a plain http or local file source, in whatever spelling the format
    // allows.
    bool insecure;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SourceCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class InsecureSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(InsecureSourceTest, SeesPlainHttpAndLocalFilesHoweverSpelled) {
    corvtest::TempDir dir;
    // The file name is the same for all rows, so the path gives no hint of the format; the row's
    // function alone decides how the text is read.
    corvtest::writeFile(dir / "lock", GetParam().content);
    // Comparing with the flag makes a false alarm fail just as a missed source does. The temporary
    // Content lives until the whole expression ends, so the detector may still read from it while
    // it runs.
    EXPECT_EQ(GetParam().check(Content(dir / "lock")), GetParam().insecure);
}

// These deduce plain function pointers that fit the `check` fields, which works only while each
// detector has a single overload.
const auto npm = packageLockResolvesInsecurely;
const auto yarn = yarnLockResolvesInsecurely;
const auto pnpm = pnpmLockResolvesInsecurely;

// Nesting far deeper than any parser here keeps state for.
std::string nested(std::size_t depth, const std::string& inner) {
    // nested(2, "1") gives [[1]], and an empty `inner` gives [[]]. Both are valid JSON and valid
    // YAML, so npm and pnpm rows share the helper.
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Anchors that each alias the one before ten times: a parse that expanded aliases would
// never end.
std::string aliasBomb() {
    std::string yaml = "a0: &a0 [x]\n";
    // Adds a1 to a29. Expanded, a1 would hold 10 items, a2 100 and a29 10 to the power of 29,
    // while the text itself stays at about two kilobytes.
    for (int i = 1; i < 30; ++i) {
        yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        // Only the first alias goes without a comma: for i = 1 the line reads a1: &a1 [*a0, *a0,
        // and so on up to ten aliases.
        for (int j = 0; j < 10; ++j) yaml += (j ? ", *a" : "*a") + std::to_string(i - 1);
        yaml += "]\n";
    }
    return yaml;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, InsecureSourceTest,
    ::testing::Values(
        SourceCase{"npm_literal_http", npm,
                   R"({"packages": {"": {}, "node_modules/a": {"resolved": "http://r.example/a.tgz"}}})",
                   true},
        SourceCase{"npm_literal_file", npm, R"({"resolved": "file://../a.tgz"})", true},
        SourceCase{"npm_no_blank", npm, R"({"resolved":"http://r.example/a.tgz"})", true},
        SourceCase{"npm_upper_case_scheme", npm, R"({"resolved": "HTTP://r.example/a.tgz"})", true},
        SourceCase{"npm_escaped_scheme", npm, R"({"resolved": "\u0068ttp://r.example/a.tgz"})", true},
        SourceCase{"npm_escaped_colon", npm, R"({"resolved": "http\u003a//r.example/a.tgz"})", true},
        SourceCase{"npm_escaped_key", npm, R"({"resolv\u0065d": "http://r.example/a.tgz"})", true},
        SourceCase{"npm_file_relative", npm, R"({"resolved": "file:../local.tgz"})", true},
        SourceCase{"npm_pretty_printed", npm, "{\n  \"resolved\" :\n    \"http://r.example/a.tgz\"\n}", true},
        SourceCase{
            "npm_https", npm,
            R"({"packages": {"node_modules/a": {"resolved": "https://registry.npmjs.org/a/-/a-1.0.0.tgz"}}})",
            false},
        SourceCase{"npm_http_elsewhere", npm, R"({"homepage": "http://example.com", "version": "1.0.0"})",
                   false},
        SourceCase{"npm_http_in_nested_value", npm, R"({"resolved": {"url": "http://x"}})", false},
        SourceCase{"npm_truncated_after_http", npm, R"({"a": 1, "resolved": "http://r.exa)", true},
        // Values that stop a strict JSON parser, and npm reads past, before a hidden source.
        SourceCase{
            "npm_escaped_scheme_after_huge_number", npm,
            R"({"size": 1e400, "packages": {"node_modules/a": {"resolved": "\u0068\u0074\u0074\u0070://r.example/a.tgz"}}})",
            true},
        SourceCase{
            "npm_escaped_scheme_after_lone_surrogate", npm,
            R"({"name": "\ud800", "packages": {"node_modules/a": {"resolved": "\u0068ttp://r.example/a.tgz"}}})",
            true},
        SourceCase{"npm_escaped_scheme_after_invalid_utf8", npm,
                   std::string(R"({"name": ")") + "\xff\xc0" +
                       R"(", "packages": {"node_modules/a": {"resolved": "\u0066ile:../a.tgz"}}})",
                   true},
        SourceCase{
            "npm_escaped_key_after_huge_number", npm,
            R"({"size": 1e400, "packages": {"node_modules/a": {"\u0072esolved": "http://r.example/a.tgz"}}})",
            true},
        SourceCase{
            "npm_everything_escaped", npm,
            R"({"size": 1e400, "\u0072\u0065\u0073\u006f\u006c\u0076\u0065\u0064": "\u0048\u0054\u0054\u0050\u003a//r.example/a.tgz"})",
            true},
        SourceCase{"npm_escaped_tarball", npm, R"({"size": 1e400, "tarball": "\u0068ttp://r.example/a.tgz"})",
                   true},
        SourceCase{"npm_escaped_dependency_file", npm,
                   R"({"size": 1e400, "packages": {"": {"dependencies": {"a": "\u0066ile:../a"}}}})", true},
        SourceCase{"npm_escaped_dependency_map_key", npm,
                   R"({"size": 1e400, "packages": {"": {"dev\u0044ependencies": {"a": "file:../a"}}}})",
                   true},
        SourceCase{
            "npm_requires_http", npm,
            R"({"dependencies": {"a": {"version": "1.0.0", "requires": {"b": "HTTP://r.example/b.tgz"}}}})",
            true},
        SourceCase{"npm_version_git_http", npm,
                   R"({"dependencies": {"a": {"version": "git+http://git.example/a.git#0123abc"}}})", true},
        SourceCase{"npm_from_git_file", npm,
                   R"({"dependencies": {"a": {"version": "1.0.0", "from": "git+file:///srv/a.git"}}})", true},
        SourceCase{"npm_source_after_deep_nesting", npm,
                   "{\"x\": " + nested(100000, "1") + ", \"resolved\": \"\\u0068ttp://r.example/a.tgz\"}",
                   true},
        SourceCase{"npm_escaped_https_after_huge_number", npm,
                   R"({"size": 1e400, "resolved": "\u0068ttps://registry.npmjs.org/a/-/a-1.0.0.tgz"})",
                   false},
        SourceCase{
            "npm_git_https_and_ssh", npm,
            R"({"dependencies": {"a": {"version": "git+https://github.com/u/a.git#0123abc", "from": "git+ssh://git@github.com/u/a.git"}}})",
            false},
        SourceCase{
            "npm_workspace_link", npm,
            R"({"lockfileVersion": 3, "packages": {"": {"workspaces": ["packages/*"]}, "node_modules/x": {"resolved": "packages/x", "link": true}, "packages/x": {"version": "1.0.0", "dependencies": {"y": "^2.0.0"}}}})",
            false},
        SourceCase{
            "npm_http_in_other_keys", npm,
            R"({"packages": {"": {"funding": "http://example.com", "dependencies": {"a": "^1.0.0", "b": "npm:c@^2.0.0", "d": "github:u/d"}}, "node_modules/a": {"resolved": "https://r.example/a.tgz", "funding": {"url": "http://example.com/fund"}, "homepage": "http://example.com"}}})",
            false},
        SourceCase{"npm_deep_nesting", npm, nested(100000, R"({"resolved": "https://r.example/a.tgz"})"),
                   false},
        SourceCase{"yarn_classic_http", yarn,
                   "a@^1.0.0:\n  version \"1.0.0\"\n  resolved \"http://r.example/a.tgz#abc\"\n", true},
        SourceCase{"yarn_classic_unquoted", yarn, "a@^1.0.0:\n  resolved http://r.example/a.tgz\n", true},
        SourceCase{"yarn_classic_https", yarn,
                   "a@^1.0.0:\n  resolved \"https://registry.yarnpkg.com/a.tgz#abc\"\n", false},
        SourceCase{"yarn_berry_http", yarn,
                   "\"a@http://r.example/a.tgz\":\n  resolution: \"a@http://r.example/a.tgz\"\n", true},
        SourceCase{"yarn_berry_file", yarn,
                   "\"a@file:../a\":\n  resolution: \"a@file:../a#./a::locator=x\"\n", true},
        SourceCase{"yarn_berry_npm", yarn, "\"a@npm:^1.0.0\":\n  resolution: \"a@npm:1.0.0\"\n", false},
        SourceCase{"yarn_json_literal", yarn, R"("resolved": "file://../evil.tgz")", true},
        // yarn's classic tokenizer skips any number of blanks and decodes quoted strings as JSON.
        SourceCase{"yarn_classic_17_blanks", yarn,
                   "a@^1.0.0:\n  version \"1.0.0\"\n  resolved" + std::string(17, ' ') +
                       "\"http://r.example/a.tgz\"\n",
                   true},
        SourceCase{"yarn_classic_4096_blanks", yarn,
                   "a@^1.0.0:\n  resolved" + std::string(4096, ' ') + "\"file:../a.tgz\"\n", true},
        SourceCase{"yarn_classic_escaped_value", yarn,
                   "a@^1.0.0:\n  resolved \"\\u0068ttp://r.example/a.tgz#abc\"\n", true},
        SourceCase{"yarn_classic_escaped_key", yarn,
                   "a@^1.0.0:\n  \"resolv\\u0065d\" \"http://r.example/a.tgz\"\n", true},
        SourceCase{"yarn_classic_git_file", yarn, "a@^1.0.0:\n  resolved \"git+file:///srv/a.git#abc\"\n",
                   true},
        SourceCase{"yarn_classic_escaped_dependency_range", yarn,
                   "a@^1.0.0:\n  resolved \"https://r.example/a.tgz\"\n  dependencies:\n    b "
                   "\"\\u0068ttp://r.example/b.tgz\"\n",
                   true},
        SourceCase{"yarn_classic_escaped_entry_key", yarn, "\"b@\\u0066ile:../b\":\n  version \"1.0.0\"\n",
                   true},
        SourceCase{"yarn_classic_yaml_fallback", yarn,
                   "a@^1.0.0:\n  resolved:\t\"\\x68ttp://r.example/a.tgz\"\n", true},
        SourceCase{"yarn_classic_https_many_blanks", yarn,
                   "a@^1.0.0:\n  resolved" + std::string(40, ' ') + "\"https://r.example/a.tgz\"\n", false},
        SourceCase{"yarn_classic_git_ssh", yarn,
                   "a@^1.0.0:\n  resolved \"git+ssh://git@github.com/u/a.git#abc\"\n", false},
        SourceCase{"yarn_classic_http_in_comment", yarn,
                   "# see http://example.com/why\na@^1.0.0:\n  resolved \"https://r.example/a.tgz\"\n",
                   false},
        // The newer format is YAML: its escapes, quoting styles and tags.
        SourceCase{"yarn_berry_x_escape", yarn,
                   "\"a@\\x68ttp://r.example/a.tgz\":\n  resolution: \"a@\\x68ttp://r.example/a.tgz\"\n",
                   true},
        SourceCase{"yarn_berry_long_u_escape", yarn,
                   "\"a@npm:^1.0.0\":\n  resolution: \"a@\\U00000068ttp://r.example/a.tgz\"\n", true},
        SourceCase{"yarn_berry_escaped_line_break", yarn,
                   "\"a@npm:^1.0.0\":\n  resolution: \"a@ht\\\n    tp://r.example/a.tgz\"\n", true},
        SourceCase{"yarn_berry_single_quoted", yarn,
                   "'a@fIle:../a':\n  resolution: 'a@file:../a#./a::locator=x'\n", true},
        SourceCase{"yarn_berry_tagged", yarn, "a@npm:^1.0.0:\n  resolution: !!str a@HTTP://r.example/a.tgz\n",
                   true},
        SourceCase{"yarn_berry_git_http", yarn,
                   "\"a@git+http://git.example/a.git\":\n  resolution: "
                   "\"a@git+http://git.example/a.git#commit=abc\"\n",
                   true},
        SourceCase{"yarn_berry_escaped_dependency", yarn,
                   "\"a@npm:^1.0.0\":\n  resolution: \"a@npm:1.0.0\"\n  dependencies:\n    b: "
                   "\"\\u0068ttp://r.example/b.tgz\"\n",
                   true},
        SourceCase{"yarn_berry_workspace_and_link", yarn,
                   "\"a@workspace:packages/a\":\n  resolution: \"a@workspace:packages/a\"\n  linkType: "
                   "soft\n\"b@link:../b\":\n  resolution: \"b@link:../b::locator=x%40workspace%3A.\"\n",
                   false},
        SourceCase{"yarn_berry_https_ssh_github", yarn,
                   "\"a@https://r.example/a.tgz\":\n  resolution: "
                   "\"a@https://r.example/a.tgz\"\n\"b@git+ssh://git@github.com/u/b.git\":\n  resolution: "
                   "\"b@git+ssh://git@github.com/u/b.git#commit=abc\"\n\"c@github:u/c\":\n  resolution: "
                   "\"c@https://github.com/u/c.git#commit=abc\"\n",
                   false},
        SourceCase{"pnpm_tarball_http", pnpm,
                   "packages:\n  /a@1.0.0:\n    resolution: {tarball: http://r.example/a.tgz}\n", true},
        SourceCase{"pnpm_tarball_quoted_file", pnpm,
                   "packages:\n  a:\n    resolution:\n      tarball: 'file:../a.tgz'\n", true},
        SourceCase{"pnpm_integrity_only", pnpm,
                   "packages:\n  /a@1.0.0:\n    resolution: {integrity: sha512-abc}\n", false},
        SourceCase{"pnpm_tarball_https", pnpm,
                   "packages:\n  a:\n    resolution: {tarball: https://r.example/a.tgz}\n", false},
        SourceCase{"pnpm_tarball_x_escape", pnpm,
                   "packages:\n  /a@1.0.0:\n    resolution: {tarball: \"\\x68ttp://r.example/a.tgz\"}\n",
                   true},
        SourceCase{"pnpm_tarball_u_escape", pnpm,
                   "packages:\n  /a@1.0.0:\n    resolution: {tarball: \"\\u0066ile:../a.tgz\"}\n", true},
        SourceCase{
            "pnpm_tarball_long_u_escape", pnpm,
            "packages:\n  /a@1.0.0:\n    resolution: {tarball: \"\\U00000068TTP://r.example/a.tgz\"}\n",
            true},
        SourceCase{"pnpm_tarball_tagged", pnpm,
                   "packages:\n  a:\n    resolution:\n      tarball: !!str http://r.example/a.tgz\n", true},
        SourceCase{"pnpm_tarball_literal_block", pnpm,
                   "packages:\n  a:\n    resolution:\n      tarball: |\n        http://r.example/a.tgz\n",
                   true},
        SourceCase{"pnpm_tarball_folded_block", pnpm,
                   "packages:\n  a:\n    resolution:\n      tarball: >-\n        file:../a.tgz\n", true},
        SourceCase{"pnpm_tarball_next_line", pnpm,
                   "packages:\n  a:\n    resolution:\n      tarball:\n        http://r.example/a.tgz\n",
                   true},
        SourceCase{
            "pnpm_tarball_many_blanks", pnpm,
            "packages:\n  a:\n    resolution: {tarball:" + std::string(40, ' ') + "http://r.example/a.tgz}\n",
            true},
        SourceCase{"pnpm_tarball_alias", pnpm,
                   "x: &u \"\\x68ttp://r.example/a.tgz\"\npackages:\n  a:\n    resolution: {tarball: *u}\n",
                   true},
        SourceCase{"pnpm_directory_resolution", pnpm,
                   "packages:\n  local-a:\n    resolution: {directory: ../a, type: directory}\n", true},
        SourceCase{"pnpm_git_repo_http", pnpm,
                   "packages:\n  a:\n    resolution: {type: git, repo: \"\\x68ttp://git.example/a.git\", "
                   "commit: abc}\n",
                   true},
        SourceCase{"pnpm_specifier_file", pnpm,
                   "importers:\n  .:\n    dependencies:\n      a:\n        specifier: \"\\x66ile:../a\"\n    "
                   "    version: \"\\x66ile:../a\"\n",
                   true},
        SourceCase{"pnpm_specifier_git_http", pnpm,
                   "importers:\n  .:\n    dependencies:\n      a:\n        specifier: "
                   "git+http://git.example/a.git\n",
                   true},
        SourceCase{"pnpm_old_dependency_file", pnpm,
                   "importers:\n  .:\n    dependencies:\n      a: \"\\x66ile:../a\"\n", true},
        SourceCase{"pnpm_snapshot_key_file", pnpm, "snapshots:\n  \"a@\\x66ile:../a\": {}\n", true},
        SourceCase{
            "pnpm_parse_error_falls_back", pnpm,
            "packages:\n  a:\n    resolution: {tarball: \"\\x68ttp://r.example/a.tgz\"}\n  b: [unclosed\n",
            true},
        SourceCase{"pnpm_source_after_deep_nesting", pnpm,
                   nested(100000, "") + "\ntarball: \"\\x68ttp://r.example/a.tgz\"\n", true},
        SourceCase{"pnpm_link_and_workspace", pnpm,
                   "importers:\n  .:\n    dependencies:\n      b:\n        specifier: workspace:*\n        "
                   "version: link:packages/b\n      c:\n        specifier: link:../c\n        version: "
                   "link:../c\n      d:\n        specifier: npm:e@^1.0.0\n        version: e@1.0.0\n",
                   false},
        SourceCase{"pnpm_git_https_and_ssh", pnpm,
                   "packages:\n  a:\n    resolution: {type: git, repo: https://github.com/u/a.git, commit: "
                   "abc}\n  b:\n    resolution: {type: git, repo: git+ssh://git@github.com/u/b.git, commit: "
                   "abc}\nimporters:\n  .:\n    dependencies:\n      c:\n        specifier: github:u/c\n",
                   false},
        SourceCase{"pnpm_deprecated_link", pnpm,
                   "packages:\n  /a@1.0.0:\n    resolution: {integrity: sha512-abc}\n    deprecated: "
                   "http://example.com/why\n",
                   false},
        SourceCase{"pnpm_deep_nesting", pnpm, nested(100000, ""), false},
        SourceCase{"pnpm_alias_bomb", pnpm, aliasBomb(), false}),
    [](const auto& testCase) { return testCase.param.name; });

// A detector that searched each chunk by itself would find the scheme in neither half.
TEST(InsecureSourceSplitTest, PatternAcrossAChunkBoundaryIsFound) {
    corvtest::TempDir dir;
    std::string content(Content::kChunkSize - 12, ' ');
    content += "resolved \"http://r.example/a.tgz\"\n";
    corvtest::writeFile(dir / "yarn.lock", content);
    EXPECT_TRUE(yarnLockResolvesInsecurely(Content(dir / "yarn.lock")));
}

TEST(InsecureSourceSplitTest, EscapeAcrossAChunkBoundaryIsDecoded) {
    corvtest::TempDir dir;
    const std::string npmTail = R"("resolved": "\u0068ttp://r.example/a.tgz"})";
    const std::string pnpmTail = "resolution: {tarball: \"\\x68ttp://r.example/a.tgz\"}\n";
    // Every cut from inside the key to past the escape.
    for (std::size_t cut = 1; cut < 20; ++cut) {
        // The brace takes one byte of the padding, hence the extra -1: 1 + (kChunkSize - 1 - cut)
        // puts the tail at kChunkSize - cut.
        corvtest::writeFile(dir / "npm", "{" + std::string(Content::kChunkSize - 1 - cut, ' ') + npmTail);
        EXPECT_TRUE(packageLockResolvesInsecurely(Content(dir / "npm"))) << cut;
        // Padding with newlines leaves the mapping at column zero, where blanks would indent it.
        // With no brace in front, the full kChunkSize - cut bytes are padding.
        corvtest::writeFile(dir / "pnpm", std::string(Content::kChunkSize - cut, '\n') + pnpmTail);
        EXPECT_TRUE(pnpmLockResolvesInsecurely(Content(dir / "pnpm"))) << cut;
    }
}

TEST(InsecureSourceCapTest, PaddingPastTheByteCapHidesNothing) {
    corvtest::TempDir dir;
    // The source starts 16 bytes past the cap, so a detector that stopped at the cap and judged
    // only what it had read would see nothing but blanks and answer false.
    std::string content(Content::kByteCap + 16, ' ');
    content += "resolved: \"\\x68ttp://r.example/a.tgz\"\n";
    corvtest::writeFile(dir / "lock", content);
    // One Content serves all three detectors, so none of them may use it up or change it for the
    // next.
    const Content lock(dir / "lock");
    // The line is YAML, not JSON, and \x68 is no JSON escape, yet the npm detector must answer
    // true as well.
    EXPECT_TRUE(packageLockResolvesInsecurely(lock));
    EXPECT_TRUE(yarnLockResolvesInsecurely(lock));
    EXPECT_TRUE(pnpmLockResolvesInsecurely(lock));
}

// Large honest lockfiles, written the way the package managers write them, with the usual
// harmless http links in keys that are not sources.
struct LargeCase {
    // Ends up in the test's name, under the same limits as SourceCase::name.
    std::string name;
    bool (*check)(const Content&);
    // Gives the text of package i and is called with 0, 1, 2 and so on until the file is large
    // enough. It must not return an empty string, or that loop would never end.
    std::string (*entry)(int i);
    // Whatever comes before the first package. For npm it leaves the packages object open, to be
    // closed by the tail.
    std::string head;
    // Added once after the last package; empty for yarn and pnpm, whose formats have nothing to
    // close.
    std::string tail;
    // The least size of head and entries together. The file ends up larger by less than one entry,
    // plus the tail.
    std::size_t bytes;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives two entries per call: a registry package whose funding link is plain http, and a workspace
// link whose `resolved` is a relative path. Neither may count as a source. For i = 0 they are
// pkg-0, which depends on pkg-1, and ws-0.
std::string npmEntry(int i) {
    const std::string n = std::to_string(i);
    // Both entries end in a comma, so the JSON is valid only if the tail brings one more entry.
    return "    \"node_modules/pkg-" + n + "\": {\n      \"version\": \"1.0." + n +
           "\",\n      \"resolved\": \"https://registry.npmjs.org/pkg-" + n + "/-/pkg-" + n + "-1.0." + n +
           ".tgz\",\n      \"integrity\": "
           "\"sha512-Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6\",\n"
           "      \"dependencies\": {\"pkg-" +
           std::to_string(i + 1) +
           "\": \"^1.0.0\"},\n"
           "      \"funding\": {\"url\": \"http://example.com/fund\"}\n    },\n"
           "    \"node_modules/ws-" +
           n + "\": {\"resolved\": \"packages/ws-" + n + "\", \"link\": true},\n";
}

// The key lists two ranges for one package, as yarn does when it merges requests. For i = 3 it is
// pkg-3 at version 1.0.3, depending on pkg-4; the blank line at the end separates the entries.
std::string yarnClassicEntry(int i) {
    const std::string n = std::to_string(i);
    return "\"pkg-" + n + "@^1.0.0\", \"pkg-" + n + "@^1.0.1\":\n  version \"1.0." + n +
           "\"\n  resolved \"https://registry.yarnpkg.com/pkg-" + n + "/-/pkg-" + n + "-1.0." + n +
           ".tgz#0123456789abcdef0123456789abcdef01234567\"\n  integrity sha512-Zm9vYmFyYmF6cXV4Zm9vYmFy\n"
           "  dependencies:\n    pkg-" +
           std::to_string(i + 1) + " \"^1.0.0\"\n\n";
}

// The newer yarn format, where each range carries a protocol. The workspace: dependency is local
// but must not be flagged as a file source. The number in the key keeps the YAML mapping free of
// duplicate keys.
std::string yarnBerryEntry(int i) {
    const std::string n = std::to_string(i);
    return "\"pkg-" + n + "@npm:^1.0.0\":\n  version: 1.0." + n + "\n  resolution: \"pkg-" + n + "@npm:1.0." +
           n + "\"\n  dependencies:\n    pkg-" + std::to_string(i + 1) + ": \"npm:^1.0.0\"\n    ws-" + n +
           ": \"workspace:packages/ws\"\n  checksum: 10c0/0123456789abcdef\n  languageName: node\n  "
           "linkType: hard\n\n";
}

// The two leading blanks put the entry under the `packages:` line that ends the head. The link:
// dependency and the http address under `deprecated` are the parts a careless match would report.
std::string pnpmEntry(int i) {
    const std::string n = std::to_string(i);
    return "  /pkg-" + n + "@1.0." + n + ":\n    resolution: {integrity: sha512-Zm9vYmFyYmF6cXV4Zm9vYmFy}\n" +
           "    dependencies:\n      pkg-" + std::to_string(i + 1) + ": 1.0.0\n      ws-" + n +
           ": link:../ws\n    deprecated: http://example.com/why\n    dev: false\n\n";
}

// A suite of its own because the parameter type differs from that of InsecureSourceTest.
class InsecureSourceLargeTest : public ::testing::TestWithParam<LargeCase> {};

// Built with AddressSanitizer, which slows reading several times over.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Clang reports the sanitizer this way, GCC by the macro above. The test is nested because a
    // preprocessor without __has_feature could not parse the call, even behind defined() on the
    // same line.
    true;
#else
    false;
#endif
#else
    // A compiler that offers neither sign counts as not sanitized, so the large files are run
    // there.
    false;
#endif

TEST_P(InsecureSourceLargeTest, HonestLargeLockfileIsNotInsecure) {
    const LargeCase& c = GetParam();
    // A file not read within the time budget counts as insecure; the budget is set for an
    // optimised build.
    if (kSanitized && c.bytes > (8u << 20)) GTEST_SKIP() << "too slow to read within the budget here";
    std::string content = c.head;
    // The size is checked before each append, so the last entry is always whole and the file stays
    // well formed.
    for (int i = 0; content.size() < c.bytes; ++i) content += c.entry(i);
    content += c.tail;
    corvtest::TempDir dir;
    corvtest::writeFile(dir / "lock", content);
    // Fails on a harmless link taken for a source, but also on a detector too slow for the time
    // budget, so a failure here can mean lost speed rather than a wrong match.
    EXPECT_FALSE(c.check(Content(dir / "lock")));
}

// The sizes are binary: 20u << 20 is 20971520 bytes. All rows exceed the limit of 8u << 20, or
// 8388608, so a sanitized build skips the whole table. Both yarn formats go through the same
// detector, which has to tell them apart from the text.
INSTANTIATE_TEST_SUITE_P(
    Lockfiles, InsecureSourceLargeTest,
    ::testing::Values(
        LargeCase{"npm_20_MB", npm, npmEntry,
                  "{\n  \"name\": \"big\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": "
                  "{\"name\": \"big\", "
                  "\"dependencies\": {\"pkg-0\": \"^1.0.0\"}},\n",
                  "    \"node_modules/last\": {\"version\": \"1.0.0\"}\n  }\n}\n", 20u << 20},
        LargeCase{"yarn_classic_20_MB", yarn, yarnClassicEntry, "# yarn lockfile v1\n\n\n", "", 20u << 20},
        LargeCase{"yarn_berry_12_MB", yarn, yarnBerryEntry, "__metadata:\n  version: 8\n  cacheKey: 10c0\n\n",
                  "", 12u << 20},
        LargeCase{"pnpm_12_MB", pnpm, pnpmEntry, "lockfileVersion: '6.0'\n\npackages:\n\n", "", 12u << 20},
        LargeCase{"pnpm_20_MB", pnpm, pnpmEntry, "lockfileVersion: '6.0'\n\npackages:\n\n", "", 20u << 20}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace corvd

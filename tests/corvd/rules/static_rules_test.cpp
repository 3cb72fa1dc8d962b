/*
 * Puts changed paths to the rule table from buildRules through evaluate and compares the finding,
 * or its absence, with tables of cases. Rules that go by path are tried on names the tests do not
 * create, while rules that read content or look at links work on files made in a temporary folder.
 * The change types passed with the path matter too: they decide whether there is a finding and can
 * lower its severity. Since the first matching rule wins, several cases pin which of two fitting
 * rules gives its name to the finding. The later tests pin how removal, context check and
 * escalation settle the severity.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "rules/rule.h"
#include "temp_dir.h"

namespace corvd {
namespace {

namespace fs = std::filesystem;

// One path and the finding expected for it. When rule is empty the test returns before it reads
// sev, so near misses leave both empty.
struct RuleCase {
    std::string path;
    std::string rule;  // empty: no finding
    std::string sev;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter, so a
// failing case shows its path instead of a dump of the three strings.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.path;
}

// The table is a static member, so it is built once and shared by the whole run of cases; being
// const, it cannot carry a change from one case to the next.
class StaticRulesTest : public ::testing::TestWithParam<RuleCase> {
  protected:
    static inline const RuleTable table = buildRules();
};

// The type is Create because a removal would lower the severity and hide the rule's own grade. The
// paths are not created here, so a rule that needs content has none to go by: package.json gives
// no finding, and tasks.json stays at high.
TEST_P(StaticRulesTest, MatchesByPathAlone) {
    const RuleCase& c = GetParam();
    const auto found = evaluate(table, c.path, {"Create"});
    if (c.rule.empty()) {
        // The streamed message is evaluated only when the expectation fails, which is when there
        // is a finding, so reading found->Rule here does not touch an empty result.
        EXPECT_FALSE(found) << found->Rule;
        return;
    }
    // ASSERT leaves the test at once, which keeps the lines below from reading an empty result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Rule, c.rule);
    EXPECT_EQ(severityName(found->Severity), c.sev);
    // The path comes back exactly as it was given: "/r/.envrc/" matches the direnv rule and is
    // reported with its trailing slash still on.
    EXPECT_EQ(found->Path, c.path);
}

// Most near misses differ from a hit in one detail. Case counts, so Hooks is not hooks. The
// .sample exemption looks at the end of the path, so pre-commit.sample is passed over while
// pre-commit.sample.d/x is a hook. Below node_modules a finding graded warning is dropped and
// graver ones stay: .npmrc is a warning at /r/.npmrc and nothing at /r/node_modules/x/.npmrc,
// whereas CLAUDE.md is high in both places. A new rule needs its hits here as well as the closest
// paths it must leave alone.
INSTANTIATE_TEST_SUITE_P(
    EveryRuleAndItsNearMisses, StaticRulesTest,
    ::testing::Values(
        RuleCase{"/r/.git/hooks/pre-commit", "Git hook modified", "critical"},
        RuleCase{"/r/.git/hooks/pre-commit.sample", "", ""},  // git never runs it
        RuleCase{"/r/.git/hooks/pre-commit.sample.d/x", "Git hook modified", "critical"},
        RuleCase{"/r/.git/hooks", "", ""},  // the directory itself lacks the final slash
        RuleCase{"/r/.git/Hooks/pre-commit", "", ""},
        RuleCase{"/r/.claude/hooks/run.sh", "Claude Code hook modified", "critical"},
        RuleCase{"/r/.claude/hooks/settings.json", "Claude Code hook modified", "critical"},
        RuleCase{"/r/.envrc", "direnv config changed", "critical"},
        RuleCase{"/r/.envrc/", "direnv config changed", "critical"},
        RuleCase{"/r/CLAUDE.md", "Claude Code instructions modified", "high"},
        RuleCase{"/r/claude.md", "", ""},
        RuleCase{"/r/.cursor/rules/style.mdc", "Cursor rules modified", "high"},
        RuleCase{"/r/.cursorrules", "Cursor rules modified", "high"},
        RuleCase{"/r/.github/copilot-instructions.md", "GitHub Copilot instructions modified", "high"},
        RuleCase{"/r/AGENTS.md", "Agent instructions modified", "high"},
        RuleCase{"/r/AGENT.md", "Agent instructions modified", "high"},
        RuleCase{"/r/GEMINI.md", "Agent instructions modified", "high"}, RuleCase{"/r/agents.md", "", ""},
        RuleCase{"/r/.windsurfrules", "Windsurf rules modified", "high"},
        RuleCase{"/r/.clinerules", "Cline rules modified", "high"},
        RuleCase{"/r/devin.md", "Devin instructions modified", "high"},
        RuleCase{"/r/.continue/config.json", "Continue config modified", "high"},
        RuleCase{"/r/.continue", "", ""}, RuleCase{"/r/.aider.conf.yml", "Aider config modified", "high"},
        RuleCase{"/r/.mcp.json", "MCP server config modified", "high"},
        RuleCase{"/r/.claude/settings.json", "Claude Code settings modified", "high"},
        RuleCase{"/r/.claude/settings.local.json", "Claude Code settings modified", "high"},
        RuleCase{"/r/.claude/hooks/settings.local.json", "Claude Code hook modified", "critical"},
        RuleCase{"/r/.vscode/tasks.json", "VSCode tasks config modified", "high"},
        RuleCase{"/r/.vscode/settings.json", "VSCode settings modified", "high"},
        RuleCase{"/r/config/settings.json", "", ""},
        RuleCase{"/r/.zed/tasks.json", "Zed tasks config modified", "warning"},
        RuleCase{"/r/tasks.json", "", ""},
        RuleCase{"/r/.idea/runConfigurations/App.xml", "JetBrains run configuration modified", "warning"},
        RuleCase{"/r/.dir-locals.el", "Emacs directory locals modified", "warning"},
        RuleCase{"/r/.nvimrc", "Vim project config modified", "warning"},
        RuleCase{"/r/.exrc", "Vim project config modified", "warning"},
        RuleCase{"/r/package.json", "", ""},  // no such file: the filter needs content
        RuleCase{"/r/.npmrc", "npm registry config modified", "warning"},
        RuleCase{"/r/.github/workflows/ci.yml", "GitHub Actions workflow modified", "warning"},
        RuleCase{"/r/.github/workflows/ci.yaml", "GitHub Actions workflow modified", "warning"},
        RuleCase{"/r/.github/workflows/ci.json", "", ""}, RuleCase{"/r/.github/ci.yml", "", ""},
        // Rules after the lockfile rules, by their paths.
        RuleCase{"/r/.husky/pre-commit", "Git hook modified", "critical"},
        RuleCase{"/r/.husky/_/husky.sh", "Git hook modified", "critical"},
        RuleCase{"/r/husky/pre-commit", "", ""},
        RuleCase{"/srv/app.git/hooks/post-receive", "Git hook modified", "critical"},
        RuleCase{"/srv/app.git/hooks/update.sample", "", ""}, RuleCase{"/srv/.git.git/hooks", "", ""},
        RuleCase{"/r/src/hooks/useThing.ts", "", ""},  // a folder of React hooks, not git's
        RuleCase{"/r/.pre-commit-config.yaml", "pre-commit config modified", "high"},
        RuleCase{"/r/lefthook.yml", "Lefthook config modified", "high"},
        RuleCase{"/r/.lefthook.yaml", "Lefthook config modified", "high"},
        RuleCase{"/r/lefthook.json", "", ""},
        RuleCase{"/r/CLAUDE.local.md", "Claude Code instructions modified", "high"},
        RuleCase{"/r/.claude/commands/deploy.md", "Claude Code commands modified", "high"},
        RuleCase{"/r/.claude/agents/reviewer.md", "Claude Code agents modified", "high"},
        RuleCase{"/r/.claude/commands", "", ""},
        RuleCase{"/r/.cursor/mcp.json", "MCP server config modified", "high"},
        RuleCase{"/r/.vscode/mcp.json", "MCP server config modified", "high"},
        RuleCase{"/r/mcp.json", "", ""},
        RuleCase{"/r/.gemini/settings.json", "Gemini CLI settings modified", "high"},
        RuleCase{"/r/.github/instructions/go.instructions.md", "GitHub Copilot instructions modified",
                 "high"},
        RuleCase{"/r/.github/instructions/notes.md", "", ""},
        RuleCase{"/r/.github/prompts/release.prompt.md", "GitHub Copilot prompt modified", "high"},
        RuleCase{"/r/.github/prompts/release.md", "", ""},
        RuleCase{"/r/.windsurf/rules/style.md", "Windsurf rules modified", "high"},
        RuleCase{"/r/.clinerules/01-style.md", "Cline rules modified", "high"},
        RuleCase{"/r/.roo/rules/style.md", "Roo Code rules modified", "high"},
        RuleCase{"/r/.roomodes", "Roo Code rules modified", "high"},
        RuleCase{"/r/.amazonq/rules/style.md", "Amazon Q rules modified", "high"},
        RuleCase{"/r/.junie/guidelines.md", "Junie guidelines modified", "high"},
        RuleCase{"/r/guidelines.md", "", ""},
        RuleCase{"/r/.devcontainer/devcontainer.json", "Dev container config modified", "high"},
        RuleCase{"/r/.devcontainer/python/devcontainer.json", "Dev container config modified", "high"},
        RuleCase{"/r/.devcontainer.json", "Dev container config modified", "high"},
        RuleCase{"/r/.devcontainer/Dockerfile", "", ""},
        // A dependency's files: only what is grave there is reported.
        RuleCase{"/r/node_modules/x/.github/workflows/ci.yml", "", ""},
        RuleCase{"/r/node_modules/x/.npmrc", "", ""}, RuleCase{"/r/node_modules/x/yarn.lock", "", ""},
        RuleCase{"/r/node_modules/x/CLAUDE.md", "Claude Code instructions modified", "high"},
        RuleCase{"/r/node_modules/x/.git/hooks/post-checkout", "Git hook modified", "critical"},
        RuleCase{"/r/.gitlab-ci.yml", "GitLab CI config modified", "warning"},
        RuleCase{"/r/Jenkinsfile", "Jenkinsfile modified", "warning"}, RuleCase{"/r/jenkinsfile", "", ""},
        RuleCase{"/r/src/main.cpp", "", ""},
        // First match wins: a hook directory inside a Claude directory is a Git hook.
        RuleCase{"/r/.claude/x/.git/hooks/settings.json", "Git hook modified", "critical"}));

// The edge cases are an empty path, which gives ".", and a path made of slashes alone, which gives
// "/". Trailing slashes are dropped first, so "/a/b//" gives "b", where
// std::filesystem::path::filename would give an empty name.
TEST(BaseNameTest, TakesTheLastElementAfterTrailingSlashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."}, {"/", "/"}, {"///", "/"}, {"/a/b", "b"}, {"/a/b//", "b"}, {"b", "b"}, {"/a", "a"}};
    for (const auto& [path, expected] : cases) EXPECT_EQ(baseName(path), expected) << path;
}

// GoogleTest makes a new fixture for each test, so files written by one test are not seen by the
// next. Within a test the folder is kept, and the loops write to the same name again and again.
class ContentRulesTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    const RuleTable table_ = buildRules();
    // Creates the parent folders first, so a case can name ".vscode/tasks.json" in an empty
    // folder. The loops depend on a second write to the same name replacing the earlier content.
    std::string put(const std::string& relative, const std::string& content) {
        const std::string path = dir_ / relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        corvtest::writeFile(path, content);
        return path;
    }
    // Joins rule name and severity with a slash, so that one comparison checks both, as in "Git
    // hook modified/critical"; no finding becomes "none". The type is Edit, not Delete, because a
    // removal would be graded as a warning whatever the content says.
    std::string verdict(const std::string& path) {
        const auto found = evaluate(table_, path, {"Edit"});
        return found ? found->Rule + "/" + std::string(severityName(found->Severity)) : "none";
    }
};

// Escalation depends on the value under its own key, not on the word turning up in the text. With
// {"label": "folderOpen", "runOn": "default"} the word is there but runOn says default, so the
// severity stays high. The case with a leading comment line shows that such a file is still read
// and that the text in the comment does not count.
TEST_F(ContentRulesTest, TasksEscalateOnFolderOpenOrHiddenTerminal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"runOptions": {"runOn": "folderOpen"}})", "critical"},
        {R"({"presentation": {"reveal": "never"}})", "critical"},
        {R"({"label": "build"})", "high"},
        {R"({"label": "folderOpen", "runOn": "default"})", "high"},
        {"// runOn: \"folderOpen\"\n{\"runOn\": \"default\"}", "high"},  // a comment runs nothing
    };
    for (const auto& [content, sev] : cases) {
        EXPECT_EQ(verdict(put(".vscode/tasks.json", content)), "VSCode tasks config modified/" + sev)
            << content;
        // The same content is put to the Zed rule, whose severity stays at warning even for the
        // two cases that make the VSCode rule critical.
        EXPECT_EQ(verdict(put(".zed/tasks.json", content)), "Zed tasks config modified/warning") << content;
    }
    // Unreadable content keeps the ordinary severity.
    std::filesystem::remove(dir_ / ".vscode/tasks.json");
    EXPECT_EQ(verdict(dir_ / ".vscode/tasks.json"), "VSCode tasks config modified/high");
}

TEST_F(ContentRulesTest, PackageJsonIsReportedOnlyWithALifecycleScript) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"scripts": {"preinstall": "x"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"postinstall": "x"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"prepare": "x"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"test": "prepare"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"build": "tsc"}})", "none"},
        {R"({"scripts": {"postinstall2": "x"}})", "none"},
        {R"({"scripts": {"install": "node-gyp rebuild"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"preprepare": "x"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"postprepare": "x"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"post\u0069nstall": "x"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"scripts": {"pre\u0070repare": "x"}})", "package.json lifecycle hooks modified/warning"},
        {R"({"name": "install", "config": {"install": "x"}})", "none"},  // not a script
        {R"({"bin": {"install": "x"}})", "none"},
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(verdict(put("package.json", content)), expected) << content;
    std::filesystem::remove(dir_ / "package.json");
    EXPECT_EQ(verdict(dir_ / "package.json"), "none");  // deleted: no content, filtered out
}

// The content {} holds no script, so the package.json rule would give "none" by itself. The hook
// finding therefore has to come from the path.
TEST_F(ContentRulesTest, FilteredOutRuleLetsLaterRulesMatch) {
    // A directory named package.json holding a hook: rule 1 matches first anyway; and a
    // package.json below .git/hooks is a hook whatever it holds.
    EXPECT_EQ(verdict(put(".git/hooks/package.json", "{}")), "Git hook modified/critical");
}

// Types are matched as exact words: Remove alone yields nothing, like an empty list, while Delete
// yields a finding. The hook path is used because its ordinary grade is critical, which makes the
// drop to warning visible.
TEST(EvaluateTest, EmptyOrRemoveOnlyTypesYieldNothingButDeleteIsAWarning) {
    const RuleTable table = buildRules();
    EXPECT_FALSE(evaluate(table, "/r/.git/hooks/pre-commit", {}));
    EXPECT_FALSE(evaluate(table, "/r/.git/hooks/pre-commit", {"Remove"}));
    const auto deleted = evaluate(table, "/r/.git/hooks/pre-commit", {"Delete"});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->Types, std::vector<std::string>{"Delete"});
    // Removed code runs no more; a removal with anything else is still graded in full.
    EXPECT_EQ(deleted->Severity, severity::warning);
    // One type besides Delete is enough to bring back the full grade, here critical.
    EXPECT_EQ(evaluate(table, "/r/.git/hooks/pre-commit", {"Delete", "Rename"})->Severity,
              severity::critical);
    EXPECT_EQ(evaluate(table, "/r/Cargo.lock", {"Delete"})->Severity, severity::warning);
    // Below node_modules a removal is a warning and so not reported at all.
    EXPECT_FALSE(evaluate(table, "/r/node_modules/x/.git/hooks/pre-commit", {"Delete"}));
    // The types are handed on in the order given, which the comparison of the two vectors
    // requires.
    const auto both = evaluate(table, "/r/.git/hooks/pre-commit", {"Create", "Edit"});
    EXPECT_EQ(both->Types, (std::vector<std::string>{"Create", "Edit"}));
}

// The severity passes through three values: the rule starts at high, the context check sets it to
// warning, and the escalation answers true and makes it critical. If the two ran the other way
// round, the context check's warning would overwrite the critical.
TEST(EvaluateTest, ContextCheckRunsBeforeEscalationWhichOverridesIt) {
    std::vector<std::string> calls;
    // The rule is filled in by position, so a field added or moved in the struct shifts the
    // lambdas and the empty braces after it. The lambdas hold calls by reference, so calls must be
    // declared before the table and outlive its use.
    RuleTable table = {rule{"graded",
                            severity::high,
                            [](std::string_view) { return true; },
                            {},
                            [&](const Content&) {
                                calls.push_back("escalate");
                                return true;
                            },
                            [&](std::string_view) {
                                calls.push_back("context");
                                return severity::warning;
                            },
                            {},
                            {},
                            {},
                            {},
                            {}}};
    const auto found = evaluate(table, "/x", {"Edit"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Severity, severity::critical);
    // Comparing the whole list checks the order and also that each callback ran exactly once.
    EXPECT_EQ(calls, (std::vector<std::string>{"context", "escalate"}));
}

// A link in place of a folder a rule looks into brings in whatever it points at: it is
// that rule's finding. A real folder is not; what lands inside it is.
TEST(EvaluateTest, LinkStandingInForARuleFolderIsThatRulesFinding) {
    corvtest::TempDir dir;
    const std::string root = dir.path().string();
    // The shared target stays empty, so a finding for a link cannot come from anything inside it.
    fs::create_directories(root + "/elsewhere");
    fs::create_directories(root + "/real/.git/hooks");
    // The folders that will contain links must exist beforehand, since creating a symlink does not
    // create its parents. Here .git and .github are real folders, and the links go below them.
    fs::create_directories(root + "/p/.git/modules/lib");
    fs::create_directories(root + "/p/.github");
    const RuleTable table = buildRules();
    struct Case {
        std::string link;  // made a link to a folder, unless it is below "real"
        std::string rule;  // empty: no finding
        std::string severity;
    };
    // Where several rules look into one folder, a link in its place gives a single finding. A
    // linked .vscode is reported under the tasks rule, although the settings rule and the MCP rule
    // have files there too.
    const std::vector<Case> cases = {
        {"/p/.git/hooks", "Git hook modified", "critical"},
        {"/p/.git/modules/lib/hooks", "", ""},  // not a git directory: nothing runs it
        {"/p/.vscode", "VSCode tasks config modified", "high"},
        {"/p/.claude", "Claude Code settings modified", "high"},
        {"/p/.cursor", "MCP server config modified", "high"},
        {"/p/.github/workflows", "GitHub Actions workflow modified", "warning"},
        {"/p/src", "", ""},
        {"/p/hooks", "", ""},
        {"/real/.git/hooks", "", ""},
    };
    for (const Case& c : cases) {
        const std::string path = root + c.link;
        // The path under /real was made as a folder above and stays one. This overload throws when
        // the name is already taken, so a link path may be listed once only.
        if (!c.link.starts_with("/real")) fs::create_directory_symlink(root + "/elsewhere", path);
        const auto found = evaluate(table, path, {"Create"});
        if (c.rule.empty()) {
            EXPECT_FALSE(found) << c.link << " gave " << found->Rule;
            continue;
        }
        ASSERT_TRUE(found) << c.link;
        EXPECT_EQ(found->Rule, c.rule) << c.link;
        EXPECT_EQ(severityName(found->Severity), c.severity) << c.link;
    }
    // Its removal is a warning, like any removal.
    const auto removed = evaluate(table, root + "/p/.git/hooks", {"Delete"});
    // The link is still on disk at this point. The Delete type alone brings the severity from the
    // critical seen in the loop down to warning.
    ASSERT_TRUE(removed);
    EXPECT_EQ(severityName(removed->Severity), "warning");
}

}  // namespace
}  // namespace corvd

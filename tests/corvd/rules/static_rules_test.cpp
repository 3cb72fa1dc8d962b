#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"
#include "rules/rule.h"

namespace corvd {
namespace {

struct RuleCase {
    std::string path;
    std::string rule;  // empty: no finding
    std::string sev;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.path; }

class StaticRulesTest : public ::testing::TestWithParam<RuleCase> {
protected:
    static inline const RuleTable table = buildRules();
};

TEST_P(StaticRulesTest, MatchesByPathAlone) {
    const RuleCase& c = GetParam();
    const auto found = evaluate(table, c.path, {"Create"});
    if (c.rule.empty()) {
        EXPECT_FALSE(found) << found->Rule;
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Rule, c.rule);
    EXPECT_EQ(severityName(found->Severity), c.sev);
    EXPECT_EQ(found->Path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRuleAndItsNearMisses, StaticRulesTest,
    ::testing::Values(
        RuleCase{"/r/.git/hooks/pre-commit", "Git hook modified", "critical"},
        RuleCase{"/r/.git/hooks/pre-commit.sample", "Git hook modified", "critical"},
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
        RuleCase{"/r/GEMINI.md", "Agent instructions modified", "high"},
        RuleCase{"/r/agents.md", "", ""},
        RuleCase{"/r/.windsurfrules", "Windsurf rules modified", "high"},
        RuleCase{"/r/.clinerules", "Cline rules modified", "high"},
        RuleCase{"/r/devin.md", "Devin instructions modified", "high"},
        RuleCase{"/r/.continue/config.json", "Continue config modified", "high"},
        RuleCase{"/r/.continue", "", ""},
        RuleCase{"/r/.aider.conf.yml", "Aider config modified", "high"},
        RuleCase{"/r/.mcp.json", "MCP server config modified", "high"},
        RuleCase{"/r/.claude/settings.json", "Claude Code settings modified", "high"},
        RuleCase{"/r/.claude/settings.local.json", "", ""},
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
        RuleCase{"/r/.github/workflows/ci.json", "", ""},
        RuleCase{"/r/.github/ci.yml", "", ""},
        RuleCase{"/r/.gitlab-ci.yml", "GitLab CI config modified", "warning"},
        RuleCase{"/r/Jenkinsfile", "Jenkinsfile modified", "warning"},
        RuleCase{"/r/jenkinsfile", "", ""},
        RuleCase{"/r/src/main.cpp", "", ""},
        // First match wins: a hook directory inside a Claude directory is a Git hook.
        RuleCase{"/r/.claude/x/.git/hooks/settings.json", "Git hook modified", "critical"}));

TEST(BaseNameTest, TakesTheLastElementAfterTrailingSlashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."}, {"/", "/"}, {"///", "/"}, {"/a/b", "b"}, {"/a/b//", "b"}, {"b", "b"}, {"/a", "a"}};
    for (const auto& [path, expected] : cases) EXPECT_EQ(baseName(path), expected) << path;
}

class ContentRulesTest : public ::testing::Test {
protected:
    corvtest::TempDir dir_;
    const RuleTable table_ = buildRules();
    std::string put(const std::string& relative, const std::string& content) {
        const std::string path = dir_ / relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        corvtest::writeFile(path, content);
        return path;
    }
    std::string verdict(const std::string& path) {
        const auto found = evaluate(table_, path, {"Edit"});
        return found ? found->Rule + "/" + std::string(severityName(found->Severity)) : "none";
    }
};

TEST_F(ContentRulesTest, TasksEscalateOnFolderOpenOrHiddenTerminal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"runOptions": {"runOn": "folderOpen"}})", "critical"},
        {R"({"presentation": {"reveal": "never"}})", "critical"},
        {R"({"runOn":"folderOpen"})", "high"},  // the pattern has exactly one blank
        {R"({"label": "build"})", "high"},
    };
    for (const auto& [content, sev] : cases) {
        EXPECT_EQ(verdict(put(".vscode/tasks.json", content)), "VSCode tasks config modified/" + sev) << content;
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
    };
    for (const auto& [content, expected] : cases) EXPECT_EQ(verdict(put("package.json", content)), expected) << content;
    std::filesystem::remove(dir_ / "package.json");
    EXPECT_EQ(verdict(dir_ / "package.json"), "none");  // deleted: no content, filtered out
}

TEST_F(ContentRulesTest, FilteredOutRuleLetsLaterRulesMatch) {
    // A directory named package.json holding a hook: rule 1 matches first anyway; and a
    // package.json below .git/hooks is a hook whatever it holds.
    EXPECT_EQ(verdict(put(".git/hooks/package.json", "{}")), "Git hook modified/critical");
}

TEST(EvaluateTest, EmptyOrRemoveOnlyTypesYieldNothingButDeleteIsReported) {
    const RuleTable table = buildRules();
    EXPECT_FALSE(evaluate(table, "/r/.git/hooks/pre-commit", {}));
    EXPECT_FALSE(evaluate(table, "/r/.git/hooks/pre-commit", {"Remove"}));
    const auto deleted = evaluate(table, "/r/.git/hooks/pre-commit", {"Delete"});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->Types, std::vector<std::string>{"Delete"});
    const auto both = evaluate(table, "/r/.git/hooks/pre-commit", {"Create", "Edit"});
    EXPECT_EQ(both->Types, (std::vector<std::string>{"Create", "Edit"}));
}

TEST(EvaluateTest, ContextCheckRunsBeforeEscalationWhichOverridesIt) {
    std::vector<std::string> calls;
    RuleTable table = {rule{"graded", severity::high, [](std::string_view) { return true; }, {},
                            [&](const Content&) {
                                calls.push_back("escalate");
                                return true;
                            },
                            [&](std::string_view) {
                                calls.push_back("context");
                                return severity::warning;
                            }}};
    const auto found = evaluate(table, "/x", {"Edit"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Severity, severity::critical);
    EXPECT_EQ(calls, (std::vector<std::string>{"context", "escalate"}));
}

}  // namespace
}  // namespace corvd

// The static rules: files that make tools run code on their own, files that steer AI
// coding assistants, editor task and run configurations, package settings and lifecycle
// scripts, and CI pipelines. Every comparison is exact and case-sensitive.

#include <algorithm>
#include <initializer_list>

#include "rules/rule.h"

namespace corvd {

namespace {

using Matcher = std::function<bool(std::string_view)>;

// Patterns with a slash on both sides match items inside such a directory, never the
// directory itself.
Matcher pathContains(std::string_view part) {
    return [part](std::string_view path) { return path.find(part) != std::string_view::npos; };
}

Matcher baseNameIs(std::initializer_list<std::string_view> names) {
    return [kept = std::vector<std::string_view>(names)](std::string_view path) {
        const std::string_view base = baseName(path);
        return std::find(kept.begin(), kept.end(), base) != kept.end();
    };
}

Matcher containsAndBaseNameIs(std::string_view part, std::string_view name) {
    return [part, name](std::string_view path) {
        return path.find(part) != std::string_view::npos && baseName(path) == name;
    };
}

rule make(std::string name, severity sev, Matcher matches, ContentPredicate filter = {},
          ContentPredicate escalate = {}) {
    return rule{std::move(name), sev, std::move(matches), std::move(filter), std::move(escalate), {}};
}

}  // namespace

RuleTable staticRules() {
    using enum severity;
    return {
        make("Git hook modified", critical, pathContains("/.git/hooks/")),
        make("Claude Code hook modified", critical, pathContains("/.claude/hooks/")),
        make("direnv config changed", critical, baseNameIs({".envrc"})),
        make("Claude Code instructions modified", high, baseNameIs({"CLAUDE.md"})),
        make("Cursor rules modified", high,
             [](std::string_view path) {
                 return path.find("/.cursor/rules/") != std::string_view::npos || baseName(path) == ".cursorrules";
             }),
        make("GitHub Copilot instructions modified", high, baseNameIs({"copilot-instructions.md"})),
        make("Agent instructions modified", high, baseNameIs({"AGENTS.md", "AGENT.md", "GEMINI.md"})),
        make("Windsurf rules modified", high, baseNameIs({".windsurfrules"})),
        make("Cline rules modified", high, baseNameIs({".clinerules"})),
        make("Devin instructions modified", high, baseNameIs({"devin.md"})),
        make("Continue config modified", high, pathContains("/.continue/")),
        make("Aider config modified", high, baseNameIs({".aider.conf.yml"})),
        make("MCP server config modified", high, baseNameIs({".mcp.json"})),
        make("Claude Code settings modified", high, containsAndBaseNameIs("/.claude/", "settings.json")),
        // A task that runs when the folder opens, or one that hides its terminal, is worse.
        make("VSCode tasks config modified", high, containsAndBaseNameIs("/.vscode/", "tasks.json"), {},
             containsAnyOf({R"("runOn": "folderOpen")", R"("reveal": "never")"})),
        make("VSCode settings modified", high, containsAndBaseNameIs("/.vscode/", "settings.json")),
        make("Zed tasks config modified", warning, containsAndBaseNameIs("/.zed/", "tasks.json")),
        make("JetBrains run configuration modified", warning, pathContains("/.idea/runConfigurations/")),
        make("Emacs directory locals modified", warning, baseNameIs({".dir-locals.el"})),
        make("Vim project config modified", warning, baseNameIs({".nvimrc", ".exrc"})),
        make("package.json lifecycle hooks modified", warning, baseNameIs({"package.json"}),
             containsAnyOf({R"("preinstall")", R"("postinstall")", R"("prepare")"})),
        make("npm registry config modified", warning, baseNameIs({".npmrc"})),
        make("GitHub Actions workflow modified", warning,
             [](std::string_view path) {
                 return path.find("/.github/workflows/") != std::string_view::npos &&
                        (path.ends_with(".yml") || path.ends_with(".yaml"));
             }),
        make("GitLab CI config modified", warning, baseNameIs({".gitlab-ci.yml"})),
        make("Jenkinsfile modified", warning, baseNameIs({"Jenkinsfile"})),
    };
}

}  // namespace corvd

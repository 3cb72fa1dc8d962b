// The static rules: files that make tools run code on their own, files that steer AI
// coding assistants, editor task and run configurations, package settings and lifecycle
// scripts, and CI pipelines. Every comparison is exact and case-sensitive.

#include <algorithm>
#include <initializer_list>
#include <type_traits>

#include "rules/content_checks.h"
#include "rules/git_rules.h"
#include "rules/rule.h"

namespace corvd {

namespace {

using Matcher = std::function<bool(std::string_view)>;

// How a rule tests a path, and for a rule about entries inside a folder, that folder's
// name and a name inside it the rule is about.
struct PathTest {
    template <typename F>
    requires std::is_invocable_r_v<bool, F, std::string_view> PathTest(
        F f, std::string folderName = {}, std::string sampleName = {},
        std::vector<std::string> onlyNames = {}, std::vector<std::string> onlyBelow = {})  // lambdas convert
        : matches(std::move(f)),
          folder(std::move(folderName)),
          sample(std::move(sampleName)),
          names(std::move(onlyNames)),
          folders(std::move(onlyBelow)) {}
    Matcher matches;
    std::string folder;
    std::string sample;
    std::vector<std::string> names;    // the test holds only for these base names...
    std::vector<std::string> folders;  // ... or below a folder of one of these names
};

// The hidden folder a part such as "/.git/hooks/" is found below: ".git".
std::vector<std::string> hiddenFolderOf(std::string_view part) {
    if (!part.starts_with("/.")) return {};
    part.remove_prefix(1);
    return {std::string(part.substr(0, part.find('/')))};
}

// The last folder name of a part such as "/.git/hooks/": "hooks".
std::string lastFolder(std::string_view part) {
    part.remove_suffix(1);
    return std::string(part.substr(part.rfind('/') + 1));
}

// Patterns with a slash on both sides match items inside such a directory, never the
// directory itself.
PathTest pathContains(std::string_view part) {
    return {[part](std::string_view path) { return pathHasPart(path, part); },
            lastFolder(part),
            "x",
            {},
            hiddenFolderOf(part)};
}

PathTest baseNameIs(std::initializer_list<std::string_view> names) {
    return {[kept = std::vector<std::string_view>(names)](std::string_view path) {
                const std::string_view base = baseName(path);
                return std::find(kept.begin(), kept.end(), base) != kept.end();
            },
            {},
            {},
            std::vector<std::string>(names.begin(), names.end())};
}

PathTest containsAndBaseNameIs(std::string_view part, std::string_view name) {
    return {[part, name](std::string_view path) { return baseName(path) == name && pathHasPart(path, part); },
            lastFolder(part),
            std::string(name),
            {std::string(name)}};
}

rule make(std::string name, severity sev, PathTest test, ContentPredicate filter = {},
          ContentPredicate escalate = {}) {
    rule r{std::move(name),
           sev,
           std::move(test.matches),
           std::move(filter),
           std::move(escalate),
           {},
           {},
           {},
           {},
           {},
           {}};
    r.folder = std::move(test.folder);
    r.sample = std::move(test.sample);
    r.names = std::move(test.names);
    r.folders = std::move(test.folders);
    return r;
}

}  // namespace

RuleTable staticRules() {
    using enum severity;
    return {
        make("Git hook modified", critical,
             {[](std::string_view path) { return pathHasPart(path, "/.git/hooks/") && !isSampleHook(path); },
              "hooks",
              "pre-commit",
              {},
              {".git"}}),
        make("Claude Code hook modified", critical, pathContains("/.claude/hooks/")),
        make("direnv config changed", critical, baseNameIs({".envrc"})),
        make("Claude Code instructions modified", high, baseNameIs({"CLAUDE.md"}), {}, hidesCharacters),
        make("Cursor rules modified", high,
             {[](std::string_view path) {
                  return pathHasPart(path, "/.cursor/rules/") || baseName(path) == ".cursorrules";
              },
              "rules", "x"},
             {}, hidesCharacters),
        make("GitHub Copilot instructions modified", high, baseNameIs({"copilot-instructions.md"}), {},
             hidesCharacters),
        make("Agent instructions modified", high, baseNameIs({"AGENTS.md", "AGENT.md", "GEMINI.md"}), {},
             hidesCharacters),
        make("Windsurf rules modified", high, baseNameIs({".windsurfrules"}), {}, hidesCharacters),
        make("Cline rules modified", high, baseNameIs({".clinerules"}), {}, hidesCharacters),
        make("Devin instructions modified", high, baseNameIs({"devin.md"}), {}, hidesCharacters),
        make("Continue config modified", high, pathContains("/.continue/"), {}, hidesCharacters),
        make("Aider config modified", high, baseNameIs({".aider.conf.yml"}), {}, hidesCharacters),
        make("MCP server config modified", high, baseNameIs({".mcp.json"}), {}, hidesCharacters),
        make("Claude Code settings modified", high, containsAndBaseNameIs("/.claude/", "settings.json")),
        // A task that runs when the folder opens, or one that hides its terminal, is worse.
        make("VSCode tasks config modified", high, containsAndBaseNameIs("/.vscode/", "tasks.json"), {},
             tasksRunUnseen),
        make("VSCode settings modified", high, containsAndBaseNameIs("/.vscode/", "settings.json")),
        make("Zed tasks config modified", warning, containsAndBaseNameIs("/.zed/", "tasks.json")),
        make("JetBrains run configuration modified", warning, pathContains("/.idea/runConfigurations/")),
        make("Emacs directory locals modified", warning, baseNameIs({".dir-locals.el"})),
        make("Vim project config modified", warning, baseNameIs({".nvimrc", ".exrc"})),
        make("package.json lifecycle hooks modified", warning, baseNameIs({"package.json"}),
             runsInstallScripts),
        make("npm registry config modified", warning, baseNameIs({".npmrc"})),
        make("GitHub Actions workflow modified", warning,
             {[](std::string_view path) {
                  return (path.ends_with(".yml") || path.ends_with(".yaml")) &&
                         pathHasPart(path, "/.github/workflows/");
              },
              "workflows",
              "x.yml",
              {},
              {".github"}}),
        make("GitLab CI config modified", warning, baseNameIs({".gitlab-ci.yml"})),
        make("Jenkinsfile modified", warning, baseNameIs({"Jenkinsfile"})),
    };
}

namespace {

PathTest pathHasDirectoryAndSuffix(std::string_view part, std::string_view suffix) {
    return {
        [part, suffix](std::string_view path) { return path.ends_with(suffix) && pathHasPart(path, part); },
        lastFolder(part),
        "x" + std::string(suffix),
        {},
        hiddenFolderOf(part)};
}

// The first alternative that looks into a folder lends the whole its folder.
PathTest anyOf(std::initializer_list<PathTest> tests) {
    std::vector<Matcher> kept;
    std::string folder;
    std::string sample;
    // Either alternative's promise: an alternative that makes none leaves the whole none.
    std::vector<std::string> names;
    std::vector<std::string> folders;
    bool promised = true;
    for (const PathTest& t : tests) {
        kept.push_back(t.matches);
        if (folder.empty()) {
            folder = t.folder;
            sample = t.sample;
        }
        promised &= !t.names.empty() || !t.folders.empty();
        names.insert(names.end(), t.names.begin(), t.names.end());
        folders.insert(folders.end(), t.folders.begin(), t.folders.end());
    }
    if (!promised) {
        names.clear();
        folders.clear();
    }
    return {[kept = std::move(kept)](std::string_view path) {
                return std::any_of(kept.begin(), kept.end(), [&](const Matcher& m) { return m(path); });
            },
            folder, sample, std::move(names), std::move(folders)};
}

}  // namespace

RuleTable laterRules() {
    using enum severity;
    RuleTable table = gitRules(std::make_shared<GitKnowledge>());
    const auto add = [&table](rule r) { table.push_back(std::move(r)); };
    // Hook managers: the hooks they install run what these files say.
    add(make("pre-commit config modified", high,
             baseNameIs({".pre-commit-config.yaml", ".pre-commit-config.yml"})));
    add(make(
        "Lefthook config modified", high,
        baseNameIs({"lefthook.yml", "lefthook.yaml", ".lefthook.yml", ".lefthook.yaml", "lefthook-local.yml",
                    "lefthook-local.yaml", ".lefthook-local.yml", ".lefthook-local.yaml"})));
    // Assistant files beyond the first table; hidden characters in them hide instructions.
    add(make("Claude Code settings modified", high, containsAndBaseNameIs("/.claude/", "settings.local.json"),
             {}, hidesCharacters));
    add(make("Claude Code instructions modified", high, baseNameIs({"CLAUDE.local.md"}), {},
             hidesCharacters));
    add(make("Claude Code commands modified", high, pathContains("/.claude/commands/"), {}, hidesCharacters));
    add(make("Claude Code agents modified", high, pathContains("/.claude/agents/"), {}, hidesCharacters));
    add(make("MCP server config modified", high,
             anyOf({containsAndBaseNameIs("/.cursor/", "mcp.json"),
                    containsAndBaseNameIs("/.vscode/", "mcp.json")}),
             {}, hidesCharacters));
    add(make("Gemini CLI settings modified", high, containsAndBaseNameIs("/.gemini/", "settings.json"), {},
             hidesCharacters));
    add(make("GitHub Copilot instructions modified", high,
             pathHasDirectoryAndSuffix("/.github/instructions/", ".instructions.md"), {}, hidesCharacters));
    add(make("GitHub Copilot prompt modified", high,
             pathHasDirectoryAndSuffix("/.github/prompts/", ".prompt.md"), {}, hidesCharacters));
    add(make("Windsurf rules modified", high, pathContains("/.windsurf/rules/"), {}, hidesCharacters));
    add(make("Cline rules modified", high, pathContains("/.clinerules/"), {}, hidesCharacters));
    add(make("Roo Code rules modified", high, anyOf({pathContains("/.roo/"), baseNameIs({".roomodes"})}), {},
             hidesCharacters));
    add(make("Amazon Q rules modified", high, pathContains("/.amazonq/rules/"), {}, hidesCharacters));
    add(make("Junie guidelines modified", high, containsAndBaseNameIs("/.junie/", "guidelines.md"), {},
             hidesCharacters));
    // Lifecycle commands in these run when a container is created from the folder.
    add(make("Dev container config modified", high,
             anyOf({baseNameIs({".devcontainer.json"}),
                    containsAndBaseNameIs("/.devcontainer/", "devcontainer.json")})));
    return table;
}

}  // namespace corvd

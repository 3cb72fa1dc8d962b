// The index must answer exactly as asking every rule does: a promise of names or folders
// that a rule does not keep would hide its files from the watcher.

#include "rules/relevance.h"

#include <gtest/gtest.h>

#include <set>

namespace corvd {
namespace {

// Paths made from every rule's own promises and samples, in the places they hold and the
// places they do not, and the near misses that fooled simpler tests before.
std::set<std::string> pathsFor(const RuleTable& table) {
    std::set<std::string> names = {"x", "pre-commit", "hooks", ".git", ".gitx", "config", "tasks.json"};
    std::set<std::string> folders = {"src",     "hooks",          ".git",    ".git/hooks", ".git/modules/sub",
                                     "app.git", "node_modules/p", ".hidden", "husky"};
    for (const rule& r : table) {
        names.insert(r.names.begin(), r.names.end());
        folders.insert(r.folders.begin(), r.folders.end());
        if (!r.folder.empty()) {
            folders.insert(r.folder);
            names.insert(r.sample);
        }
    }
    std::set<std::string> paths = {"/",
                                   "/r",
                                   "/r/",
                                   "/r/.",
                                   "/r/..",
                                   "/.envrc",
                                   "/r/.envrc/",
                                   "/r/.git/info/attributes",
                                   "/srv/app.git/hooks/post-receive",
                                   "/r/.git/hooks/pre-commit.sample",
                                   "/r/.claude/x/.git/hooks/settings.json",
                                   "/r/.github/workflows/ci.yml",
                                   "/r/.github/ci.yml"};
    for (const std::string& folder : folders) {
        paths.insert("/r/" + folder);
        paths.insert("/r/" + folder + "/");
        for (const std::string& name : names) {
            paths.insert("/r/" + name);
            paths.insert("/r/" + folder + "/" + name);
            paths.insert("/r/" + folder + "/deeper/" + name);
            paths.insert("/r/" + folder + "/" + name + ".sample");
            paths.insert("/r/" + folder + "x/" + name);
        }
    }
    return paths;
}

TEST(RelevanceIndexTest, AnswersAsAskingEveryRuleDoes) {
    const RuleTable table = buildRules();
    const RelevanceIndex index(table);
    const std::set<std::string> paths = pathsFor(table);
    std::size_t relevant = 0;
    for (const std::string& path : paths) {
        const bool expected = concerns(table, path);
        EXPECT_EQ(index.concerns(path), expected) << path;
        relevant += expected;
    }
    // The corpus reaches both answers, many times.
    EXPECT_GT(relevant, 100u);
    EXPECT_GT(paths.size() - relevant, 100u);
}

// A rule that promises nothing is asked of every path; one whose folder is not hidden is
// too, since only hidden folders are looked for on the way.
TEST(RelevanceIndexTest, RulesWithoutAKeptPromiseAreAskedOfEveryPath) {
    RuleTable table(2);
    table[0].matches = [](std::string_view path) { return path.ends_with("/anything"); };
    table[1].matches = [](std::string_view path) { return path.find("/plain/") != std::string_view::npos; };
    table[1].folders = {"plain"};
    const RelevanceIndex index(table);
    EXPECT_TRUE(index.concerns("/r/src/anything"));
    EXPECT_TRUE(index.concerns("/r/plain/file"));
    EXPECT_FALSE(index.concerns("/r/src/file"));
}

TEST(RelevanceIndexTest, NamesRelevantByThemselvesAreWhateverTheRulesSay) {
    const RuleTable table = buildRules();
    const RelevanceIndex index(table, {".git"});
    EXPECT_TRUE(index.concerns("/r/.git"));
    EXPECT_TRUE(index.concerns("/r/sub/.git"));
    EXPECT_TRUE(index.concerns("/r/.envrc"));
    EXPECT_FALSE(index.concerns("/r/.gitx"));
    EXPECT_FALSE(RelevanceIndex(table).concerns("/r/.git"));
}

}  // namespace
}  // namespace corvd

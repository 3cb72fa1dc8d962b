#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "path_names.h"
#include "rules/content.h"
#include "rules/finding.h"

namespace corvd {

/// One detection rule. Optional members are empty callables.
struct rule {
    std::string name;                                             ///< becomes the finding's "rule"
    severity sev = severity::warning;                             ///< unless overridden
    std::function<bool(std::string_view path)> matches;           ///< is the rule about this path?
    ContentPredicate filter;                                      ///< report only when it holds
    ContentPredicate escalate;                                    ///< "critical" when it holds
    std::function<severity(std::string_view path)> contextCheck;  ///< replaces `sev`
    /// Learns the state of a file the rule is about, found unchanged when the watch began,
    /// so that a later change is judged against it.
    std::function<void(std::string_view path)> observe;
    /// For a rule about entries inside a folder: that folder's name and a name inside it
    /// the rule is about ("hooks" and "pre-commit"), so that a link standing in for the
    /// folder is the rule's finding too. Empty for other rules.
    std::string folder;
    std::string sample;
    /// What a path must have for `matches` to hold: one of these base names, or a folder
    /// of one of these names (".vscode") on its way. Empty: no such promise, `matches` is
    /// asked of every path. Lets the watcher turn most entries away with one look-up.
    std::vector<std::string> names;
    std::vector<std::string> folders;
};

/// The ordered rule table.
using RuleTable = std::vector<rule>;

using common::baseName;

/// Whether `path` contains `part`. Same answer as `path.find(part)`, faster for parts that
/// start with "/." (hidden folders): paths hold slashes everywhere and dots rarely.
bool pathHasPart(std::string_view path, std::string_view part);

/// The 25 static rules, in table order.
RuleTable staticRules();

/// The rules after the lockfile rules: other places git takes hooks and programs from,
/// hook managers, more assistant files and dev containers. They share what they learn.
RuleTable laterRules();

/// The whole table: the static rules, the eight lockfile rules, then `laterRules`. Built
/// once at start.
RuleTable buildRules();

/// Hands `path`, found unchanged when a watch began, to the `observe` of the first rule
/// that is about it, if that rule has one. Thread-safe.
void observe(const RuleTable& table, std::string_view path);

/// The first rule of `table` that is about entries inside the folder `dir` (by its `folder`
/// and `sample`); nothing when none is. Thread-safe.
const rule* ruleBelow(const RuleTable& table, std::string_view dir);

/// Whether some rule of `table` is about `path` (by its path alone). Thread-safe.
bool concerns(const RuleTable& table, std::string_view path);

/// Whether a change of `path` is among those that matter most: the first rule that matches
/// rates it "critical" or "high" by its path (hooks, settings, instructions), without asking
/// other programs for context. Thread-safe.
bool mattersMost(const RuleTable& table, std::string_view path);

/// Whether evaluating a change of `path` may have to wait: read the file's content, or run
/// a rule's context check (git, open files, logs). False when the first rule that matches
/// decides by the path alone, or when none matches. Thread-safe.
bool mayWait(const RuleTable& table, std::string_view path);

/// Whether evaluating a change of `path` asks other programs and the system for context
/// (the first rule that matches has a context check: the git helper, package managers'
/// files, open files), which may take seconds, rather than only reading the file. Decided
/// by the path alone, so every change of a path is answered the same. Thread-safe.
bool asksForContext(const RuleTable& table, std::string_view path);

/// Holds a change against `table` in order; the first rule that matches and passes its
/// filter decides the finding. Nothing for an empty `types` list, or when every name is
/// "Remove". A removal alone ("Delete") is a "warning": removed code runs no more. Below
/// `node_modules/`, where manifests, lockfiles and workflows are the dependencies' own,
/// only "critical" and "high" findings are made. A symbolic link that stands in for a
/// folder a rule looks into (`.git/hooks -> /elsewhere`) is a finding of that rule. Reads
/// the file only for rules with content predicates. Thread-safe.
std::optional<finding> evaluate(const RuleTable& table, std::string_view path,
                                const std::vector<std::string>& types);

}  // namespace corvd

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/finding.h"
#include "rules/content.h"

namespace corvd {

/// One detection rule. Optional members are empty callables.
struct rule {
    std::string name;                                             ///< becomes the finding's "rule"
    severity sev = severity::warning;                             ///< unless overridden
    std::function<bool(std::string_view path)> matches;           ///< is the rule about this path?
    ContentPredicate filter;                                      ///< report only when it holds
    ContentPredicate escalate;                                    ///< "critical" when it holds
    std::function<severity(std::string_view path)> contextCheck;  ///< replaces `sev`
};

/// The ordered rule table.
using RuleTable = std::vector<rule>;

/// The last element of `path` once trailing "/" are removed; "." for "", "/" for "/".
std::string_view baseName(std::string_view path);

/// The 25 static rules, in table order.
RuleTable staticRules();

/// The whole table: the static rules, then the eight lockfile rules. Built once at start.
RuleTable buildRules();

/// Whether some rule of `table` is about `path` (by its path alone). Thread-safe.
bool concerns(const RuleTable& table, std::string_view path);

/// Whether evaluating a change of `path` may have to wait: read the file's content, or run
/// a rule's context check (git, open files, logs). False when the first rule that matches
/// decides by the path alone, or when none matches. Thread-safe.
bool mayWait(const RuleTable& table, std::string_view path);

/// Holds a change against `table` in order; the first rule that matches and passes its
/// filter decides the finding. Nothing for an empty `types` list, or when every name is
/// "Remove". Reads the file only for rules with content predicates. Thread-safe.
std::optional<finding> evaluate(const RuleTable& table, std::string_view path,
                                const std::vector<std::string>& types);

}  // namespace corvd

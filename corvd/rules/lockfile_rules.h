#pragma once

#include <string>

#include "rules/rule.h"

namespace corvd {

/// The rule for one lockfile: reported on every change, graded by provenance ("warning"
/// when the manifest beside it has git status or a package manager is at work, "high"
/// otherwise), and "critical" when an npm-family lockfile resolves a package over plain
/// HTTP or from a local file.
rule lockfileRule(const std::string& lockfile, const std::string& manifest);

/// The eight lockfile rules, in table order.
RuleTable lockfileRules();

}  // namespace corvd

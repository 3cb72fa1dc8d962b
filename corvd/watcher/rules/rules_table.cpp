/*
 * Joins the static rules and the lockfile rules into one table, static ones first.
 */
#include "watcher/rules/lockfile_rules.h"
#include "watcher/rules/rule.h"

namespace corvd::watcher {

RuleTable buildRules() {
    RuleTable table = staticRules();
    for (rule& r : lockfileRules()) table.push_back(std::move(r));
    return table;
}

}  // namespace corvd::watcher

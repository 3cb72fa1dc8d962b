/*
 * Joins the rule groups in a fixed order, which settles which matching rule wins.
 */
#include "rules/lockfile_rules.h"
#include "rules/rule.h"

namespace corvd {

RuleTable buildRules() {
    RuleTable table = staticRules();
    for (rule& r : lockfileRules()) table.push_back(std::move(r));
    for (rule& r : laterRules()) table.push_back(std::move(r));
    return table;
}

}  // namespace corvd

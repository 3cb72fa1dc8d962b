#include "watcher/rules/rule.h"

namespace corvd::watcher {

RuleTable buildRules() { return staticRules(); }

}  // namespace corvd::watcher

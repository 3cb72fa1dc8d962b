#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "watcher/rules/rule.h"

namespace corvd::watcher {

/// One watch run over one directory-list block: watches `dirs` recursively (a 200 ms
/// cooldown per path), evaluates every change against `rules` and writes a finding line
/// per finding to standard output, until `stop` fires. Writes "corvd: watching [...]" or
/// "corvd: error creating watcher: ..." to standard error. Blocks the calling thread.
void watch(std::stop_token stop, const std::vector<std::string>& dirs, const RuleTable& rules);

/// The "watching" message for `dirs`, without line feed: the paths as received, in order,
/// separated by blanks, in square brackets.
std::string watchingMessage(const std::vector<std::string>& dirs);

}  // namespace corvd::watcher

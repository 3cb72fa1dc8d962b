#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subprocess.h"

/// Running git in a directory that an attacker may have written, without letting the
/// repository start programs: no fsmonitor, hooks, filter drivers, external diff or
/// textconv, implicit bare repositories, pathspec magic, lazy fetches or transports.
namespace common {

/// The global options that go before git's subcommand.
std::vector<std::string> hardenedGitPrefix();

/// This process's environment for git: every GIT_* variable dropped, then optional locks,
/// lazy fetches, every transport and terminal prompts turned off.
std::vector<std::string> hardenedGitEnvironment();

/// Config entries ("key", "") that blank every filter driver named in `configListing`,
/// the output of `git config -z --get-regexp '^filter\.'`.
std::vector<std::pair<std::string, std::string>> blankedFilterDrivers(std::string_view configListing);

/// `environment` with `entries` added through GIT_CONFIG_COUNT/KEY/VALUE, which pass keys
/// verbatim (a driver name may hold "=", which `-c` would split at).
void addConfigEntries(std::vector<std::string>& environment,
                      const std::vector<std::pair<std::string, std::string>>& entries);

/// Runs `git` (looked up on PATH unless a path is given) with the hardened prefix and
/// `args` in `dir`, every filter driver of the repository blanked, stdin from /dev/null,
/// stderr discarded, under `timeLimit` (then its process group is killed). Nothing when it
/// could not start or ran out of time. Any thread.
std::optional<ProgramResult> runHardenedGit(const std::string& dir, const std::vector<std::string>& args,
                                            std::chrono::milliseconds timeLimit,
                                            std::size_t outputLimit = 1 << 20,
                                            const std::string& git = "git");

}  // namespace common

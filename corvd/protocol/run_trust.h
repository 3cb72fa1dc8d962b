#pragma once

#include <optional>
#include <set>
#include <string>

namespace corvd {

/// Who vouches for the state files: Corvane hands each corvd it starts a fresh token to
/// stamp its records with (CORVANE_RUN_TOKEN) and the tokens of the earlier runs whose
/// records it trusts (CORVANE_TRUSTED_RUNS, comma-separated: runs that ended well). A
/// corvd run by hand has neither, and its records are then not trusted by the next corvd
/// that Corvane starts: that is how a record rewritten to match a planted hook is caught.
struct RunTrust {
    std::string token;                                              ///< empty: none
    std::optional<std::set<std::string, std::less<>>> trustedRuns;  ///< nothing: no one vouches
};

/// Reads the run trust from the environment and removes both variables from it, so that
/// nothing corvd starts learns them; when Corvane gave them, the process is made
/// undumpable, so that no other process of the user reads them from /proc either. Call
/// once, first thing in main, before any thread starts.
void takeRunTrust();

/// What `takeRunTrust` read; empty before it. Any thread.
const RunTrust& runTrust();

}  // namespace corvd

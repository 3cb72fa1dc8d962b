#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace common {

/// How to run a helper program.
struct ProgramRun {
    std::vector<std::string> argv;         ///< argv[0] is an absolute path; nothing else is run
    std::string workingDirectory;          ///< empty: the daemon's own
    std::vector<std::string> environment;  ///< "NAME=value" entries, the child's whole environment
    std::chrono::milliseconds timeLimit{5000};
    std::size_t outputLimit = 1 << 20;  ///< bytes of stdout kept; the rest is drained and dropped
};

/// What a finished helper produced.
struct ProgramResult {
    int exitStatus = -1;  ///< the exit code; -1 when it was killed or died of a signal
    std::string output;   ///< standard output, up to the limit
};

/// Runs a helper without a shell: stdin from /dev/null, stderr discarded, no descriptor of
/// ours inherited, in a process group of its own. When the time limit passes the whole
/// group is killed. The child is always reaped. Returns nothing when it could not be
/// started or was killed for its time. Any thread.
std::optional<ProgramResult> runProgram(const ProgramRun& run);

/// This process's environment without the entries whose names `drop` accepts.
std::vector<std::string> currentEnvironment(bool (*drop)(std::string_view name) = nullptr);

}  // namespace common

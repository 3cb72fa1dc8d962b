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

/// How a helper's run ended, told apart for callers to whom a crash means something.
struct ProgramEnding {
    enum class Way { notStarted, exited, signalled, timedOut };
    Way way = Way::notStarted;
    int exitStatus = -1;                   ///< for `exited`
    int signal = 0;                        ///< for `signalled`: the signal it died of
    std::chrono::microseconds cpuTime{0};  ///< the user and system time the helper itself used
    std::string output;                    ///< standard output, up to the limit
};

/// Runs a helper without a shell: stdin from /dev/null, stderr discarded, no descriptor of
/// ours inherited, in a process group of its own. When the time limit passes the whole
/// group is killed. The child is always reaped. Any thread.
ProgramEnding runProgramToEnd(const ProgramRun& run);

/// `runProgramToEnd`, for callers to whom any ending but an exit is a failure: nothing
/// when the helper could not be started or was killed for its time. Any thread.
std::optional<ProgramResult> runProgram(const ProgramRun& run);

/// This process's environment without the entries whose names `drop` accepts.
std::vector<std::string> currentEnvironment(bool (*drop)(std::string_view name) = nullptr);

}  // namespace common

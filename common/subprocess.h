#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace common {

/// The variable `runProgram` adds to a helper's environment: the process id of the program
/// that started it, for `endWithStarter`.
inline constexpr char kStarterVariable[] = "CORVANE_PARENT_PID";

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
/// ours inherited, in a process group of its own, with `kStarterVariable` set to our
/// process id (in place of any such entry of `environment`). When the time limit passes
/// the whole group is killed. The child is always reaped; the calling thread waits for it
/// all along, so a helper that calls `endWithStarter` ends with this process. Any thread.
ProgramEnding runProgramToEnd(const ProgramRun& run);

/// `runProgramToEnd`, for callers to whom any ending but an exit is a failure: nothing
/// when the helper could not be started or was killed for its time. Any thread.
std::optional<ProgramResult> runProgram(const ProgramRun& run);

/// For the first line of a helper's main: the kernel is to kill this process (SIGKILL) when
/// the thread that started it ends, which for `runProgram` is when the program that
/// started it ends, however it ends. A starter already gone before this could be set shows
/// as a parent other than the one `kStarterVariable` names: the process exits with 1 at
/// once. Without the variable (run by hand) only the first holds. Main thread, before any
/// other thread starts.
void endWithStarter();

/// This process's environment without the entries whose names `drop` accepts.
std::vector<std::string> currentEnvironment(bool (*drop)(std::string_view name) = nullptr);

}  // namespace common

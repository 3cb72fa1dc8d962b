/*
 * Starts a helper with posix_spawn, reads its standard output through a pipe and turns its wait
 * status into an ending. The run counts as finished once the output has closed and the child has
 * been reaped, in that order; at the deadline its process group is killed instead. The starter's
 * process id travels in the child's environment, where the helper's own call compares it with its
 * parent.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "unique_fd.h"

extern char** environ;

namespace common {

namespace {

// Both ends of a pipe, closed separately because the parent must drop the write end early. A
// closed end becomes -1, so the destructor cannot close a number that has since been given to
// another file.
class Pipe {
  public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds_[0] >= 0; }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

  private:
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2];
};

// Gives -1 where the kernel refuses; the wait loop then falls back to short sleeps.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::chrono::microseconds cpuTimeOf(const rusage& usage) {
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Waits for the child's exit or the deadline while draining its output. Returns the wait
// status, or nothing at the deadline.
std::optional<int> collect(pid_t pid, int outFd, const ProgramRun& run, std::string& output, rusage& usage) {
    // The steady clock keeps the limit true when the wall clock is set.
    const auto deadline = std::chrono::steady_clock::now() + run.timeLimit;
    const UniqueFd pidFd(pidfdOpen(pid));
    char buffer[16384];
    bool outOpen = true;
    for (;;) {
        int status = 0;
        // Tried only after the output has closed, so the status never overtakes unread output.
        // WNOHANG leaves the deadline in charge, and this call both reaps the child and fills the
        // usage.
        if (!outOpen && ::wait4(pid, &status, WNOHANG, &usage) == pid) return status;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left rounds to zero and ends the wait, so poll never gets a
        // negative timeout, which would mean forever.
        if (left.count() <= 0) return std::nullopt;
        // While the output is open only it is watched: a child that has exited keeps its
        // pidfd readable, and watching both then would spin until a grandchild lets go.
        pollfd fds[1] = {{outOpen ? outFd : pidFd.get(), POLLIN, 0}};
        const bool canWaitForExit = outOpen || pidFd.get() >= 0;
        // With no pidfd to watch, the loop sleeps at most 10 ms between looks at the child.
        const int timeout = canWaitForExit ? static_cast<int>(left.count())
                                           : std::min<int>(static_cast<int>(left.count()), 10);
        const int ready = canWaitForExit ? ::poll(fds, 1, timeout) : ::poll(nullptr, 0, timeout);
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(outFd, buffer, sizeof buffer);
            if (n > 0) {
                // Reading goes on when no room is left, since a child blocked on a full pipe would
                // never exit. With a limit of 1048576 and 1048000 bytes kept, a read of 16384 adds
                // 576.
                const std::size_t room = run.outputLimit - std::min(run.outputLimit, output.size());
                output.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                outOpen = false;
            }
        }
    }
}

// What the helper sees: the environment asked for, and who started it.
std::vector<std::string> helperEnvironment(const std::vector<std::string>& environment) {
    // The equals sign is part of the prefix, so a longer variable name that begins the same way is
    // kept.
    const std::string name = std::string(kStarterVariable) + "=";
    std::vector<std::string> out;
    for (const std::string& entry : environment) {
        if (!entry.starts_with(name)) out.push_back(entry);
    }
    out.push_back(name + std::to_string(::getpid()));
    return out;
}

}  // namespace

void endWithStarter() {
    // First, then the check: a starter that dies in between is seen by one or the other.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char* starter = std::getenv(kStarterVariable);
    // An orphan is handed to another parent, so the ids differ once the starter is gone. Both are
    // compared as decimal text.
    if (starter != nullptr && std::to_string(::getppid()) != starter) ::_exit(1);
}

std::vector<std::string> currentEnvironment(bool (*drop)(std::string_view name)) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // An entry without an equals sign is taken whole as its name.
        const std::string_view name = text.substr(0, text.find('='));
        if (drop && drop(name)) continue;
        out.emplace_back(text);
    }
    return out;
}

ProgramEnding runProgramToEnd(const ProgramRun& run) {
    // Starts as notStarted, which every early return below passes on.
    ProgramEnding ending;
    // Never a PATH lookup: after the change of directory an empty or relative PATH entry
    // would find a program the watched tree planted.
    if (run.argv.empty() || !run.argv.front().starts_with('/')) return ending;
    Pipe out;
    if (!out.ok()) return ending;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Actions run in the order added: the pipe must become standard output before everything from
    // 3 up is closed. The copy made by dup2 does not inherit close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors that someone opened without close-on-exec must not leak into a helper.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!run.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, run.workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so a time-out kills its children too
    // Ignored and blocked signals survive an exec, so both are reset; otherwise the helper would
    // inherit this process's choices.
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without its flag, each attribute set above would be ignored.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const auto& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A named local, because envp holds pointers into its strings until the spawn has returned.
    const std::vector<std::string> environment = helperEnvironment(run.environment);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read end would never report end of file.
    out.closeWrite();
    if (rc != 0) return ending;

    rusage usage{};
    const auto status = collect(pid, out.read(), run, ending.output, usage);
    // No status means the child is still unreaped, so its id, which also names its group, cannot
    // have been reused when the group is killed.
    if (!status) {
        ::kill(-pid, SIGKILL);
        ::wait4(pid, nullptr, 0, &usage);
        ending.way = ProgramEnding::Way::timedOut;
    } else if (WIFSIGNALED(*status)) {
        ending.way = ProgramEnding::Way::signalled;
        ending.signal = WTERMSIG(*status);
    } else {
        ending.way = ProgramEnding::Way::exited;
        ending.exitStatus = WEXITSTATUS(*status);
    }
    ending.cpuTime = cpuTimeOf(usage);
    return ending;
}

std::optional<ProgramResult> runProgram(const ProgramRun& run) {
    ProgramEnding ending = runProgramToEnd(run);
    using Way = ProgramEnding::Way;
    if (ending.way == Way::notStarted || ending.way == Way::timedOut) return std::nullopt;
    // Death by a signal still yields a result: -1 with the output gathered so far.
    return ProgramResult{ending.way == Way::exited ? ending.exitStatus : -1, std::move(ending.output)};
}

}  // namespace common

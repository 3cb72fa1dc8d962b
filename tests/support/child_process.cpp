/*
 * Starts programs for the tests and watches what they print. ChildProcess connects three pipes to
 * the child; two reader threads gather its stdout and stderr into strings guarded by one mutex,
 * and each new piece wakes the waits, which test a condition on the whole text so far. Exit is
 * seen separately, by polling for the process, and its status is kept after the first time. The
 * free functions build on this to run git, to wait for corvd's JSON lines and to look up processes
 * in /proc.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvtest {

namespace {

// corvd keeps each watched folder's inventory in a state file between runs; tests keep
// theirs out of the home folder of whoever runs them.
[[maybe_unused]] const bool stateKeptAside = [] {
    const std::string dir = std::filesystem::temp_directory_path() / "corvtest-state";
    // The last argument 0 keeps a value that is already set, so whoever runs the tests can choose
    // the folder. As a namespace-scope constant this runs before main, and children started later
    // inherit it through environ.
    return ::setenv("XDG_STATE_HOME", dir.c_str(), 0) == 0;
}();

}  // namespace

namespace {

// Close-on-exec keeps these descriptors out of other children. A child that held a copy of a write
// end would keep a reader from seeing the end of its pipe.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

// argv must not be empty, and argv[0] must be a path, since posix_spawn does not search PATH.
// Throws if a pipe cannot be made or the program cannot be started.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workingDirectory) {
    // A child that ends while we still write to it must fail the write, not kill the test.
    static const bool ignoringSigpipe = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignoringSigpipe;
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps descriptors 0, 1 and 2 while the
    // original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child starts with default signal handling, not with our ignored SIGPIPE.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends are closed in the parent by now, whether or not the start worked. An open
    // out[1] or err[1] here would keep the readers from ever reaching end of file.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    stdin_ = in[1];
    // Both pipes are drained at the same time, so a child that fills one of them is not blocked
    // while a test waits on the other. The descriptor is captured by value because the array ends
    // with the constructor.
    stdoutReader_ = std::thread([this, fd = out[0]] { collect(fd, stdout_, stdoutClosed_); });
    stderrReader_ = std::thread([this, fd = err[0]] { collect(fd, stderr_, stderrClosed_); });
}

// Closing stdin lets a child that reads to end of file leave by itself; after five seconds it is
// killed. The threads use members of this object, so they are joined before those go away, and
// each join returns once its pipe has ended.
ChildProcess::~ChildProcess() {
    closeStdin();
    if (wait(std::chrono::seconds(5)) < 0) {
        signal(SIGKILL);
        wait(std::chrono::seconds(5));
    }
    if (stdoutReader_.joinable()) stdoutReader_.join();
    if (stderrReader_.joinable()) stderrReader_.join();
}

void ChildProcess::collect(int fd, std::string& into, bool& closed) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Taken after the read, not around it, so that a silent child does not lock out the waits
        // and the text getters.
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            closed = true;
            changed_.notify_all();
            break;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

// Repeats after partial writes. It gives up quietly when the child has closed its end, and does
// nothing once closeStdin() has run.
void ChildProcess::write(const std::string& bytes) {
    std::size_t done = 0;
    while (stdin_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::closeStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    // The -1 makes a second call harmless and stops write() from using a descriptor number that
    // may since belong to something else.
    stdin_ = -1;
}

// `done` gets the whole output since the start, so text that came before the call counts at once.
// It runs with the mutex held and should look at nothing but the string it is given.
bool ChildProcess::waitStdout(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(stdout_); });
}

bool ChildProcess::waitStderr(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(stderr_); });
}

bool ChildProcess::waitStdoutContains(const std::string& text, std::chrono::milliseconds timeout) {
    return waitStdout([&](const std::string& s) { return s.find(text) != std::string::npos; }, timeout);
}

bool ChildProcess::waitStderrContains(const std::string& text, std::chrono::milliseconds timeout) {
    return waitStderr([&](const std::string& s) { return s.find(text) != std::string::npos; }, timeout);
}

bool ChildProcess::waitOutputClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stdoutClosed_ && stderrClosed_; });
}

std::string ChildProcess::stdoutText() const {
    std::lock_guard lock(mutex_);
    return stdout_;
}

std::string ChildProcess::stderrText() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

// Returns the exit code, or 128 plus the signal number: a child ended by SIGKILL (9) gives 137. -1
// means that it is still running at the deadline or that waitpid failed. Later calls return the
// stored status, because a process can be reaped just once.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (reaped_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // What it wrote just before it ended may still be in the pipes: the readers get
            // it to the end, unless a process it left behind keeps them open (then no longer
            // than a moment, so that a wait never ends later because of it).
            waitOutputClosed(std::chrono::milliseconds(500));
            return status_;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::signal(int sig) {
    // After reaping, the process number may belong to another process, so no signal is sent then.
    if (!reaped_) ::kill(pid_, sig);
}

// The options go before the caller's arguments: {"add", "."} becomes git -C dir -c ... add . and
// so on. The identity lets commits work without a user configuration. Returns the exit code, or -1
// after 30 seconds.
int git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/git", "-C", dir, "-c", "user.email=t@example.com", "-c", "user.name=t", "-c",
                 "protocol.file.allow=always", "-c", "uploadpack.allowFilter=true"});
    ChildProcess child(args);
    child.closeStdin();
    return child.wait(std::chrono::seconds(30));
}

// Rewrites dir/.envrc until corvd reports that path, trying up to 100 times with about 100 ms
// each. `round` goes up after each try without a report, so the next try writes different text.
bool waitCorvdLive(ChildProcess& corvd, const std::string& dir, int& round) {
    const std::string probe = dir + "/.envrc";
    for (int i = 0; i < 100; ++i, ++round) {
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const std::string text = "live " + std::to_string(round) + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (written && corvd.waitStdoutContains("\"path\":\"" + probe + "\"", std::chrono::milliseconds(100)))
            return true;
    }
    return false;
}

bool waitFinding(ChildProcess& corvd, const std::string& path, const std::string& rule,
                 const std::string& severity, const std::string& type, std::chrono::milliseconds timeout) {
    const std::string head = "{\"path\":\"" + path + "\",\"types\":[";
    const std::string tail = "\"rule\":\"" + rule + "\",\"severity\":\"" + severity + "\"}";
    return corvd.waitStdout(
        [&](const std::string& out) {
            // The same path may be reported on several lines, so the search moves on after a line
            // that does not fit. A last line still being written runs to the end of the text and
            // is skipped until its tail has arrived.
            for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
                std::string line = out.substr(at, out.find('\n', at) - at);
                // A key added after the first four: a file put in place of a known one.
                if (line.ends_with(",\"replaced\":true}")) line.replace(line.size() - 17, 17, "}");
                if (!line.ends_with(tail)) continue;
                // Takes the text between the brackets, for example "a","b". The type is looked up
                // with its quotes, so part of a longer name does not match; an empty type accepts
                // whatever is listed.
                const std::string types = line.substr(head.size(), line.find(']') - head.size());
                if (type.empty() || types.find("\"" + type + "\"") != std::string::npos) return true;
            }
            return false;
        },
        timeout);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last check, for a condition that came true during the final sleep; a zero timeout also
    // gets its single check here.
    return done();
}

bool processAlive(pid_t pid) {
    // Signal 0 tests for the process without sending anything. Zero and negative numbers would
    // address process groups, hence the first condition. An ended process that is not yet reaped
    // still counts as alive.
    return pid > 0 && ::kill(pid, 0) == 0;
}

std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes have no readable stat line, nor has a process that ended
        // since the listing.
        if (!std::getline(stat, line)) continue;
        // A name may itself contain parentheses, so the last ")" ends it. From "42 (corvd) S 7
        // ..." the name is "corvd", and the text from close + 2 on gives state "S" and parent 7.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // "Z" marks a child that has ended but is not yet reaped, which does not count as running.
        if (ppid == parent && state != "Z" && line.substr(open + 1, close - open - 1) == name) {
            out.push_back(static_cast<pid_t>(std::stol(entry.path().filename())));
        }
    }
    return out;
}

}  // namespace corvtest

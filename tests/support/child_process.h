#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvtest {

/// A real child process with pipes on stdin, stdout and stderr; its output is collected
/// in the background so tests can wait for text until a deadline.
class ChildProcess {
  public:
    /// Starts `argv[0]` (a path) with `argv`, in `workingDirectory` when not empty.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Writes `bytes` to the child's stdin (all of them, or until the pipe breaks).
    void write(const std::string& bytes);
    /// Closes the child's stdin: end of input.
    void closeStdin();

    /// Waits until the collected stdout (or stderr) satisfies `done`.
    bool waitStdout(const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitStderr(const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Waits until stdout (or stderr) contains `text`.
    bool waitStdoutContains(const std::string& text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitStderrContains(const std::string& text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Waits until the child's stdout and stderr have both reached end of file, so that
    /// everything it wrote has been collected.
    bool waitOutputClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::string stdoutText() const;
    std::string stderrText() const;

    /// Waits for the child to end and for what it wrote to be collected; returns its exit
    /// status, 128 + signal when killed, or -1 when it is still running at the deadline.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Sends `signal` to the child.
    void signal(int signal);

  private:
    void collect(int fd, std::string& into, bool& closed);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_, stderr_;
    bool stdoutClosed_ = false, stderrClosed_ = false;
    std::thread stdoutReader_, stderrReader_;
};

/// Runs /usr/bin/git with `args` in `dir` as a test's own setup step (a fixed identity,
/// local file transports and partial clones allowed, no input) and returns its exit status.
int git(const std::string& dir, std::vector<std::string> args);

/// Writes a new `.envrc` into `dir` until `corvd` reports it: corvd's watches are then live
/// and every earlier change has been delivered. `round` numbers the writes across calls.
bool waitCorvdLive(ChildProcess& corvd, const std::string& dir, int& round);

/// Waits for a finding line of `corvd` for `path` whose rule and severity are `rule` and
/// `severity` and whose types include `type` (any, when empty).
bool waitFinding(ChildProcess& corvd, const std::string& path, const std::string& rule,
                 const std::string& severity, const std::string& type = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// Polls `done` every 100 ms until it holds or `timeout` passes; returns its last answer.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));

/// Whether a process with that id exists (a zombie counts).
bool processAlive(pid_t pid);

/// The live (not zombie) direct children of `parent` whose command name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name);

}  // namespace corvtest

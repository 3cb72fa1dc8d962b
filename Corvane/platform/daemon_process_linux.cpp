#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "io.h"
#include "platform/daemon_process.h"

extern char** environ;

namespace corvane {

namespace {

// Our environment with `variables` in place of ours of the same names: a value we were
// given is never passed on in their stead.
std::vector<QByteArray> childEnvironment(const QList<DaemonProcess::Variable>& variables) {
    std::vector<QByteArray> entries;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        const QByteArray name = text.left(text.indexOf('='));
        const auto same = [&](const DaemonProcess::Variable& v) { return v.first == name; };
        if (std::none_of(variables.begin(), variables.end(), same)) entries.push_back(text);
    }
    for (const auto& [name, value] : variables) entries.push_back(name + '=' + value);
    return entries;
}

// How often a running daemon is asked whether it was stopped.
constexpr std::chrono::milliseconds kStopCheck{1000};

}  // namespace

std::unique_ptr<DaemonProcess> DaemonProcess::start(const QString& executable,
                                                    const QList<Variable>& variables) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // We ignore SIGPIPE so that writing to an ended daemon fails softly; the daemon itself
    // must keep the default, which ends it when its reader goes away.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const QByteArray path = executable.toLocal8Bit();
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    std::vector<QByteArray> environment = childEnvironment(variables);
    std::vector<char*> envp;
    for (QByteArray& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return nullptr;
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<DaemonProcess>(new DaemonProcess(pid, in[1], out[0], err[0], pidfd));
}

DaemonProcess::DaemonProcess(pid_t pid, int input, int output, int error, int pidfd)
    : pid_(pid), input_(input), output_(output), error_(error), pidfd_(pidfd) {
    outputNotifier_ = std::make_unique<QSocketNotifier>(output_, QSocketNotifier::Read);
    connect(outputNotifier_.get(), &QSocketNotifier::activated, this, &DaemonProcess::readOutput);
    errorNotifier_ = std::make_unique<QSocketNotifier>(error_, QSocketNotifier::Read);
    connect(errorNotifier_.get(), &QSocketNotifier::activated, this, &DaemonProcess::readError);
    if (pidfd_ >= 0) {
        // A pidfd becomes readable when the process ends: no SIGCHLD handler needed.
        exitNotifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
        connect(exitNotifier_.get(), &QSocketNotifier::activated, this, &DaemonProcess::reap);
    }
    connect(&stopWatch_, &QTimer::timeout, this, &DaemonProcess::checkStopped);
    stopWatch_.start(kStopCheck);
}

DaemonProcess::~DaemonProcess() {
    outputNotifier_.reset();
    errorNotifier_.reset();
    exitNotifier_.reset();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (error_ >= 0) ::close(error_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

void DaemonProcess::readOutput() {
    char buffer[65536];
    // A few chunks per turn of the event loop: a flood of findings must not keep the window
    // from drawing. The notifier fires again while data is left.
    for (int round = 0; round < 8; ++round) {
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n > 0) {
            emit output(QByteArray(buffer, static_cast<qsizetype>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // End of stream: nothing more will come; stop listening. Without a pidfd the
            // end of the output is our sign that the process is ending.
            outputNotifier_->setEnabled(false);
            if (pidfd_ < 0) reap();
        }
        return;
    }
}

void DaemonProcess::readError() {
    char buffer[4096];
    for (int round = 0; round < 8; ++round) {
        const ssize_t n = ::read(error_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errorNotifier_->setEnabled(false);
        if (n <= 0) return;
        // Passed on as it came: the daemon's diagnostics stay where they always went.
        [[maybe_unused]] const bool passed = common::writeAll(STDERR_FILENO, std::string_view(buffer, n));
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                // A line longer than this says all it can in its first part.
                if (errorLine_.size() < 1000) errorLine_.append(buffer[i]);
                continue;
            }
            endErrorLine();
        }
    }
}

void DaemonProcess::endErrorLine() {
    const QString line = QString::fromUtf8(errorLine_).trimmed();
    errorLine_.clear();
    if (line.isEmpty()) return;
    lastErrorLine_ = line;
    emit errorLine(line);
}

void DaemonProcess::checkStopped() {
    if (!running_ || interrupted_) return;
    // Stops and continues only; the end is reap()'s. A stop already continued is still
    // told as a continue, so one that falls between two looks is not missed.
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WCONTINUED | WNOHANG);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || info.si_pid != pid_) return;
    interrupted_ = true;
    stopWatch_.stop();
    emit interrupted();
}

void DaemonProcess::reap() {
    if (!running_) return;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, pidfd_ >= 0 ? WNOHANG : 0);
    if (done != pid_) return;
    running_ = false;
    stopWatch_.stop();
    exitedCleanly_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (exitNotifier_) exitNotifier_->setEnabled(false);
    endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    endDescription_ = WIFSIGNALED(status) ? QString("killed by signal %1").arg(WTERMSIG(status))
                                          : QString("exited with status %1").arg(WEXITSTATUS(status));
    // Output still in the pipes is delivered before the end is announced.
    readOutput();
    readError();
    endErrorLine();
    emit finished();
}

}  // namespace corvane

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/daemon_process.h"

extern char** environ;

namespace corvane {

std::unique_ptr<DaemonProcess> DaemonProcess::start(const QString& executable) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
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
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return nullptr;
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<DaemonProcess>(new DaemonProcess(pid, in[1], out[0], pidfd));
}

DaemonProcess::DaemonProcess(pid_t pid, int input, int output, int pidfd)
    : pid_(pid), input_(input), output_(output), pidfd_(pidfd) {
    outputNotifier_ = std::make_unique<QSocketNotifier>(output_, QSocketNotifier::Read);
    connect(outputNotifier_.get(), &QSocketNotifier::activated, this, &DaemonProcess::readOutput);
    if (pidfd_ >= 0) {
        // A pidfd becomes readable when the process ends: no SIGCHLD handler needed.
        exitNotifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
        connect(exitNotifier_.get(), &QSocketNotifier::activated, this, &DaemonProcess::reap);
    }
}

DaemonProcess::~DaemonProcess() {
    outputNotifier_.reset();
    exitNotifier_.reset();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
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

void DaemonProcess::reap() {
    if (!running_) return;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, pidfd_ >= 0 ? WNOHANG : 0);
    if (done != pid_) return;
    running_ = false;
    if (exitNotifier_) exitNotifier_->setEnabled(false);
    // Output still in the pipe is delivered before the end is announced.
    readOutput();
    emit finished();
}

}  // namespace corvane

#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>
#include <sys/types.h>

namespace corvane {

/// The corvd child process: its standard input and output are pipes, its standard error
/// is ours. It is never signalled: it ends when it reads end of input, which happens when
/// this process exits and the write end closes. Main thread only.
class DaemonProcess : public QObject {
    Q_OBJECT
public:
    /// Starts `executable` with no arguments, our environment and working directory.
    /// Returns nothing when it cannot be started.
    static std::unique_ptr<DaemonProcess> start(const QString& executable);

    /// Leaves the process running; the pipes close with the object (or the process).
    ~DaemonProcess() override;

    /// Whether the process has not ended yet.
    bool isRunning() const { return running_; }
    pid_t pid() const { return pid_; }

    /// The write end of the daemon's standard input (blocking, close-on-exec).
    int inputFd() const { return input_; }

signals:
    /// A non-empty chunk of the daemon's standard output.
    void output(const QByteArray& chunk);
    /// The process ended (it has been reaped).
    void finished();

private:
    DaemonProcess(pid_t pid, int input, int output, int pidfd);
    void readOutput();
    void reap();

    pid_t pid_;
    int input_;
    int output_;
    int pidfd_;
    bool running_ = true;
    std::unique_ptr<QSocketNotifier> outputNotifier_;
    std::unique_ptr<QSocketNotifier> exitNotifier_;
};

}  // namespace corvane

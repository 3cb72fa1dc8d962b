#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>

namespace corvane {

/// The corvd child process: its standard input, output and error are pipes; what it writes
/// on standard error is passed on to ours, and its last line is kept to say why it ended.
/// It is never signalled: it ends when it reads end of input, which happens when this
/// process exits and the write end closes. Main thread only.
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

    /// The last non-empty line the daemon wrote on standard error, without its line end.
    QString lastErrorLine() const { return lastErrorLine_; }
    /// How it ended, once it has: "exited with status 3", "killed by signal 9".
    QString endDescription() const { return endDescription_; }

  signals:
    /// A non-empty chunk of the daemon's standard output.
    void output(const QByteArray& chunk);
    /// The process ended (it has been reaped).
    void finished();

  private:
    DaemonProcess(pid_t pid, int input, int output, int error, int pidfd);
    void readOutput();
    void readError();
    void reap();

    pid_t pid_;
    int input_;
    int output_;
    int error_;
    int pidfd_;
    QByteArray errorLine_;  // the line being written
    QString lastErrorLine_;
    QString endDescription_;
    bool running_ = true;
    std::unique_ptr<QSocketNotifier> outputNotifier_;
    std::unique_ptr<QSocketNotifier> errorNotifier_;
    std::unique_ptr<QSocketNotifier> exitNotifier_;
};

}  // namespace corvane

#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>

namespace corvane {

/// The corvd child process: its standard input, output and error are pipes; what it writes
/// on standard error is passed on to ours, and its last line is kept to say why it ended.
/// It is never signalled: it ends when it reads end of input, which happens when this
/// process exits and the write end closes. A stop by a signal (SIGSTOP and the like) is
/// noticed within a second or so: it is said once as `interrupted`. Main thread only.
class DaemonProcess : public QObject {
    Q_OBJECT
  public:
    /// A variable set in the child's environment: name and value.
    using Variable = QPair<QByteArray, QByteArray>;

    /// Starts `executable` with no arguments, our working directory and our environment,
    /// where `variables` take the place of any variable of the same name we have.
    /// Returns nothing when it cannot be started.
    static std::unique_ptr<DaemonProcess> start(const QString& executable,
                                                const QList<Variable>& variables = {});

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
    /// The signal that ended it; 0 while it runs or when it exited.
    int endSignal() const { return endSignal_; }
    /// The status it exited with; -1 while it runs or when a signal ended it.
    int exitStatus() const { return exitStatus_; }
    /// Whether it has ended by exiting with status 0.
    bool exitedCleanly() const { return exitedCleanly_; }
    /// Whether it was seen stopped by a signal at some point of its run.
    bool wasInterrupted() const { return interrupted_; }

  signals:
    /// A non-empty chunk of the daemon's standard output.
    void output(const QByteArray& chunk);
    /// A complete non-empty line the daemon wrote on standard error, trimmed.
    void errorLine(const QString& line);
    /// The process was stopped by a signal (said once; it may have gone on since).
    void interrupted();
    /// The process ended (it has been reaped).
    void finished();

  private:
    DaemonProcess(pid_t pid, int input, int output, int error, int pidfd);
    void readOutput();
    void readError();
    void reap();
    void checkStopped();
    void endErrorLine();

    pid_t pid_;
    int input_;
    int output_;
    int error_;
    int pidfd_;
    QByteArray errorLine_;  // the line being written
    QString lastErrorLine_;
    QString endDescription_;
    int endSignal_ = 0;
    int exitStatus_ = -1;
    bool running_ = true;
    bool exitedCleanly_ = false;
    bool interrupted_ = false;
    QTimer stopWatch_;  // a pidfd says nothing of stops: they are asked for now and then
    std::unique_ptr<QSocketNotifier> outputNotifier_;
    std::unique_ptr<QSocketNotifier> errorNotifier_;
    std::unique_ptr<QSocketNotifier> exitNotifier_;
};

}  // namespace corvane

/*
 * Runs a dbus-daemon for the tests: startPrivateBus writes its configuration into a temporary
 * directory, launches it and exports its address, and stopPrivateBus ends it by process id. The
 * start has to come before anything connects to the session bus, because a connection uses the
 * address set at that time.
 */
#include "private_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace corvtest {

namespace {

qint64 busPid = 0;
// Holds the configuration and the bus's socket; destroying it deletes both, so it stays for the
// life of the process.
std::unique_ptr<QTemporaryDir> busDir;

}  // namespace

bool startPrivateBus() {
    busDir = std::make_unique<QTemporaryDir>();
    const QString config = busDir->filePath("session.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // No <standard_session_servicedirs/>: nothing is started behind a test's back.
    file.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(busDir->path())
                   .toUtf8());
    file.close();
    QProcess daemon;
    daemon.start("dbus-daemon", {"--config-file=" + config, "--fork", "--print-address=1", "--print-pid=1"});
    // With --fork the launched process exits once the daemon is in the background, so status 0
    // means the bus is up.
    if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return false;
    const QList<QByteArray> lines = daemon.readAllStandardOutput().trimmed().split('\n');
    if (lines.size() < 2) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed().constData(), 1);
    busPid = lines[1].trimmed().toLongLong();
    ::atexit(stopPrivateBus);
    return true;
}

void stopPrivateBus() {
    if (busPid > 0) ::kill(static_cast<pid_t>(busPid), SIGTERM);
    // Cleared so that the call at exit, after an explicit stop, signals nothing.
    busPid = 0;
}

}  // namespace corvtest

#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace corvane {

namespace {

// An Exec value: quoted, with the characters the desktop entry format reserves escaped,
// so that a path with blanks or quotes runs as one program.
QString quotedExec(const QString& executable) {
    QString escaped;
    for (const QChar c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        if (c == '%') escaped += '%';
        escaped += c;
    }
    // The file format then escapes backslashes once more.
    escaped.replace("\\", "\\\\");
    return "\"" + escaped + "\"";
}

}  // namespace

QString Autostart::entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/autostart/Corvane.desktop";
}

bool Autostart::isEnabled() {
    return QFileInfo::exists(entryPath());
}

QString Autostart::desktopEntry(const QString& executable, bool autostart) {
    QString text =
        "[Desktop Entry]\n"
        "Version=1.4\n"
        "Type=Application\n"
        "Name=Corvane\n"
        "Comment=Watches your repositories for new git hooks, assistant instructions and other quiet "
        "tampering\n"
        "Comment[de]=\u00dcberwacht Ihre Repositories auf neue Git-Hooks, Assistenten-Anweisungen und andere "
        "unauff\u00e4llige Manipulationen\n"
        "Exec=" +
        quotedExec(executable) + (autostart ? " --at-login" : "") +
        "\n"
        "Icon=corvane\n"
        "Terminal=false\n"
        "Categories=System;Monitor;\n"
        "StartupNotify=false\n";
    // At login the tray must be there before Corvane looks for it: desktops that know
    // these keys start it once their panel runs.
    if (autostart)
        text += "X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-Delay=3\nX-KDE-autostart-after=panel\n";
    return text;
}

bool Autostart::setEnabled(bool enabled, const QString& executable) {
    const QString path = entryPath();
    if (!enabled) return !QFileInfo::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(desktopEntry(executable, true).toUtf8());
    return file.commit();
}

}  // namespace corvane

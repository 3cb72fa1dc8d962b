#include "platform/text_editor.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace corvane {

namespace {

// A string value of a desktop entry as it reads once its own escapes are undone: \s, \n,
// \t, \r and \\. Any other backslash is left for the Exec quoting to read, which is how
// `\\"` in a file becomes `\"` there and then a quote inside a quoted argument.
QString unescapeValue(const QString& value) {
    static const QString escaped = QStringLiteral("sntr\\"), meant = QStringLiteral(" \n\t\r\\");
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const qsizetype at = i + 1 < value.size() ? escaped.indexOf(value[i + 1]) : -1;
        if (value[i] != '\\' || at < 0) {
            out += value[i];
            continue;
        }
        out += meant[at];
        ++i;
    }
    return out;
}

// The Exec value split into arguments: spaces separate, double quotes group, and inside
// quotes a backslash escapes `"`, `` ` ``, `$` and `\`. Nothing when a quote is left open.
std::optional<QStringList> splitExec(const QString& exec) {
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                word += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words << word;
    return words;
}

// The value of `key` in the [Desktop Entry] group of the file at `file`.
QString entryValue(const QString& file, const QString& key) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream text(&in);
    bool inGroup = false;
    while (!text.atEnd()) {
        const QString line = text.readLine().trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup && line.startsWith(key)) {
            const QString rest = line.mid(key.size()).trimmed();
            if (rest.startsWith('=')) return rest.mid(1).trimmed();
        }
    }
    return {};
}

// Where an entry id is found: applications/ below each data folder, with '-' standing for a
// subfolder, as desktops look them up.
QString entryFile(const QString& id) {
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& folder : folders) {
        const QString plain = folder + "/applications/" + id;
        if (QFileInfo(plain).isFile()) return plain;
        QString nested = id;
        nested.replace('-', '/');
        if (QFileInfo(folder + "/applications/" + nested).isFile()) return folder + "/applications/" + nested;
    }
    return {};
}

// The ids listed for text/plain in `group` of the list file at `file`.
QStringList listedIds(const QString& file, const QString& group) {
    QStringList ids;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return ids;
    QTextStream text(&in);
    bool inGroup = false;
    while (!text.atEnd()) {
        const QString line = text.readLine().trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[" + group + "]";
        } else if (inGroup && line.startsWith("text/plain") && line.mid(10).trimmed().startsWith('=')) {
            for (const QString& id : line.mid(line.indexOf('=') + 1).split(';', Qt::SkipEmptyParts))
                ids << id.trimmed();
        }
    }
    return ids;
}

}  // namespace

std::optional<QStringList> desktopEntryCommand(const QString& exec, const QString& path) {
    const auto words = splitExec(unescapeValue(exec));
    // The program is named by the line itself, never by a field code.
    if (!words || words->isEmpty() || words->front().startsWith('%')) return std::nullopt;
    QStringList command;
    bool gavePath = false;
    for (const QString& word : *words) {
        // A field code that is a whole argument stands for the file; inside a longer
        // argument only %% is kept.
        if (word == "%f" || word == "%F") {
            command << path;
            gavePath = true;
            continue;
        }
        if (word == "%u" || word == "%U") {
            command << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
            gavePath = true;
            continue;
        }
        if (word == "%i" || word == "%c" || word == "%k") continue;
        QString out;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word[i] != '%' || i + 1 >= word.size()) {
                out += word[i];
            } else if (word[++i] == '%') {
                out += '%';
            }  // any other code inside an argument is dropped
        }
        if (!out.isEmpty() || word.isEmpty()) command << out;
    }
    if (command.isEmpty() || command.front().isEmpty()) return std::nullopt;
    if (!gavePath) command << path;
    return command;
}

QStringList textEditorEntries() {
    QStringList lists;
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(':', Qt::SkipEmptyParts);
    const auto addFolder = [&](const QString& folder) {
        for (const QString& desktop : desktops) lists << folder + "/" + desktop + "-mimeapps.list";
        lists << folder + "/mimeapps.list";
    };
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        addFolder(folder);
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        addFolder(folder + "/applications");
    QStringList ids;
    for (const QString& list : lists) {
        for (const QString& id : listedIds(list, "Default Applications")) {
            if (!ids.contains(id)) ids << id;
        }
    }
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        for (const QString& id : listedIds(folder + "/applications/mimeinfo.cache", "MIME Cache")) {
            if (!ids.contains(id)) ids << id;
        }
    }
    return ids;
}

bool openInTextEditor(const QString& path, QString* error) {
    for (const QString& id : textEditorEntries()) {
        const QString file = entryFile(id);
        if (file.isEmpty() || entryValue(file, "Terminal") == "true" || entryValue(file, "Hidden") == "true")
            continue;
        const auto command = desktopEntryCommand(entryValue(file, "Exec"), path);
        if (!command) continue;
        if (QProcess::startDetached(command->front(), command->mid(1))) return true;
    }
    if (error) *error = QObject::tr("No text editor is set for plain text on this desktop.");
    return false;
}

}  // namespace corvane

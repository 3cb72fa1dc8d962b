#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

/// The program and arguments a desktop entry's Exec line runs for one local file, or nothing
/// when the line is malformed or names no program. `exec` is the value as written in the
/// file, after "Exec=": its string escapes (\s, \n, \t, \r, \\) are undone first, then the
/// quoting of arguments (inside double quotes a backslash escapes `"`, `` ` ``, `$` and `\`).
/// Field codes are read as desktops read them: %f and %F become `path`, %u and %U its file
/// URL, %% a percent sign; %i, %c, %k and the deprecated codes are dropped. The path is always one argument
/// of its own, never read by a shell. Any thread.
std::optional<QStringList> desktopEntryCommand(const QString& exec, const QString& path);

/// The desktop entries that the user's desktop opens plain text with, most preferred first:
/// the defaults of the mimeapps.list files (desktop-specific ones first, then the user's,
/// then the system's), then the applications that say they can. Entry ids, e.g.
/// "org.gnome.TextEditor.desktop". Any thread.
QStringList textEditorEntries();

/// Opens `path` as text in the user's text editor: the first entry of `textEditorEntries`
/// that exists, runs no terminal and starts. Never hands the file to the handler of its own
/// type, where a desktop entry or a script could run. False, with `error` saying why, when
/// none could be started. Main thread only.
bool openInTextEditor(const QString& path, QString* error = nullptr);

}  // namespace corvane

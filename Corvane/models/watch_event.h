#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

/// One decoded finding line of corvd: a plain value, copied between threads.
struct WatchEvent {
    /// The line's keys, in the order they are read.
    enum class CodingKeys { path, types, rule, severity, replaced };

    QString path;
    QStringList types;
    QString rule;
    QString severity;
    /// A new file took the place of one corvd knew at the path (moved over it, or made again
    /// after it was removed): to the user the file was edited. Only present when true.
    bool replaced = false;

    friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

/// The JSON key of `key`: its own name.
const char* stringValue(WatchEvent::CodingKeys key);

/// What happened to a file, in English whatever the language shown: "created", "edited",
/// "renamed", "deleted" (only when every type is a deletion) or "owner changed"; "" when no
/// type is known. A file that `replaced` one at its path (an editor's save by renaming a
/// copy over it, `git checkout`) was "edited". For files other programs read.
const char* eventKey(const QStringList& types, bool replaced = false);

/// `eventKey` in the language the application shows.
QString eventWord(const QStringList& types, bool replaced = false);

/// Whether `c` hides or rearranges what is shown: control characters, bidirectional
/// controls, zero-width characters, the byte-order mark and tag characters. Any thread.
bool hidesOrReorders(char32_t c);

/// `text` with every character that hides or rearranges what is shown made visible as
/// "⟨U+XXXX⟩": control characters, bidirectional controls (an override can make
/// "kcod.exe" read as "exe.dock"), zero-width characters, the byte-order mark and tag
/// characters. Used wherever a path or a name from the disk is shown. Any thread.
QString visibleText(const QString& text);

/// `visibleText(text)` isolated from the text around it (first-strong isolate … pop
/// directional isolate), for labels and rows that put it beside other text. Any thread.
QString isolatedText(const QString& text);

/// The text a Copy Path action puts on the clipboard: `path` itself, or `visibleText(path)`
/// when it holds characters that hide or rearrange what is shown. A name with a line feed
/// pasted into a terminal would run what follows it; what is copied is what was shown.
/// Any thread.
inline QString copyablePath(const QString& path) {
    return visibleText(path);
}

/// Whether `path` lost bytes that were not UTF-8 on its way here (corvd reports each as
/// U+FFFD): such a name cannot be opened as the file it stood for. Any thread.
inline bool pathIsInexact(const QString& path) {
    return path.contains(QChar::ReplacementCharacter);
}

/// Decodes one line (UTF-8 JSON; white space around it allowed). Fails (nothing) unless it
/// is an object whose "path", "rule" and "severity" are strings and whose "types" is an
/// array of strings; other keys are ignored; escapes are restored. Any thread.
std::optional<WatchEvent> decodeWatchEvent(QByteArrayView line);

}  // namespace corvane

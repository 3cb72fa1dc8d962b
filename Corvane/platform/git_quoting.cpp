#include "platform/git_quoting.h"

#include <QByteArray>
#include <QStringDecoder>
#include <array>

#include "models/watch_event.h"

namespace corvane {

namespace {

// The byte a one-letter C escape stands for; 0 for a letter git does not write.
char escapedByte(QChar letter) {
    constexpr std::array<std::pair<char, char>, 9> kEscapes = {{{'a', '\a'},
                                                                {'b', '\b'},
                                                                {'t', '\t'},
                                                                {'n', '\n'},
                                                                {'v', '\v'},
                                                                {'f', '\f'},
                                                                {'r', '\r'},
                                                                {'"', '"'},
                                                                {'\\', '\\'}}};
    for (const auto& [from, to] : kEscapes)
        if (letter == QLatin1Char(from)) return to;
    return 0;
}

bool isOctal(QChar c) {
    return c >= u'0' && c <= u'7';
}

// The length of the UTF-8 sequence that `lead` begins; 0 when no sequence begins with it.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// `bytes` as UTF-8, each byte that is not part of a valid sequence written as "⟨0xFF⟩".
QString decodedShowingStrayBytes(const QByteArray& bytes) {
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = sequenceLength(static_cast<unsigned char>(bytes[i]));
        if (length > 0 && i + length <= bytes.size()) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString character = decoder.decode(bytes.mid(i, length));
            if (!decoder.hasError()) {
                text += character;
                i += length;
                continue;
            }
        }
        const QString hex = QString::number(static_cast<unsigned char>(bytes[i]), 16).toUpper();
        text += QString::fromUtf8("\u27E80x%1\u27E9").arg(hex.rightJustified(2, u'0'));
        ++i;
    }
    return text;
}

// Whether `line` is one of a file header's lines that can hold a quoted path.
bool mayHoldPath(QStringView line) {
    for (const char* start : {"diff --git ", "--- ", "+++ ", "rename from ", "rename to ", "copy from ",
                              "copy to ", "Binary files "}) {
        if (line.startsWith(QLatin1String(start))) return true;
    }
    return false;
}

// `line` with each quoted path in it as text. Outside quotes a header line holds no '"':
// git quotes every path that has one.
QString lineWithReadablePaths(QStringView line) {
    QString out;
    for (qsizetype at = 0; at < line.size();) {
        const qsizetype quote = line.indexOf(u'"', at);
        if (quote < 0) {
            out += line.mid(at);
            break;
        }
        out += line.mid(at, quote - at);
        qsizetype end = quote + 1;
        while (end < line.size() && line[end] != u'"') end += line[end] == u'\\' ? 2 : 1;
        if (end >= line.size()) {
            out += line.mid(quote);
            break;
        }
        out += unquotedGitPath(line.mid(quote, end + 1 - quote));
        at = end + 1;
    }
    return out;
}

}  // namespace

QString unquotedGitPath(QStringView quoted) {
    if (quoted.size() < 2 || !quoted.startsWith(u'"') || !quoted.endsWith(u'"')) return quoted.toString();
    QByteArray bytes;
    const QStringView inner = quoted.mid(1, quoted.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] != u'\\' || i + 1 >= inner.size()) {
            // A run of characters as they are (whole, so that no surrogate pair is split).
            qsizetype run = inner.indexOf(u'\\', i + 1);
            if (run < 0) run = inner.size();
            bytes += inner.mid(i, run - i).toUtf8();
            i = run - 1;
        } else if (i + 3 < inner.size() && inner[i + 1] <= u'3' && isOctal(inner[i + 1]) &&
                   isOctal(inner[i + 2]) && isOctal(inner[i + 3])) {
            bytes += static_cast<char>(inner.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else if (const char byte = escapedByte(inner[i + 1])) {
            bytes += byte;
            ++i;
        } else {
            bytes += '\\';  // not an escape git writes: shown as it stands
        }
    }
    return visibleText(decodedShowingStrayBytes(bytes));
}

QString withReadablePaths(const QString& diff) {
    // Only the header is looked at: the probe's diff is of one file, and its hunks may be
    // tens of megabytes, handed on untouched when no path in the header is quoted.
    const qsizetype hunk = diff.startsWith(u"@@") ? 0 : diff.indexOf(u"\n@@");
    const qsizetype headerEnd = hunk < 0 ? diff.size() : hunk;
    if (!QStringView(diff).left(headerEnd).contains(u'"')) return diff;
    QString out;
    for (qsizetype at = 0; at < headerEnd;) {
        qsizetype end = diff.indexOf(u'\n', at);
        end = end < 0 || end >= headerEnd ? headerEnd : end + 1;
        const QStringView line = QStringView(diff).mid(at, end - at);
        out += mayHoldPath(line) ? lineWithReadablePaths(line) : line.toString();
        at = end;
    }
    out += QStringView(diff).mid(headerEnd);
    return out;
}

}  // namespace corvane

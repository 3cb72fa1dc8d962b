/*
 * Turns a JSON line into a WatchEvent and produces the words and text shown for it.
 * decodeWatchEvent finds each member by the name stringValue gives and stops at the first required
 * one that is absent or of another type. eventKey reduces the event types to one English word,
 * which eventWord translates. isolatedText builds on visibleText, which asks hidesOrReorders about
 * each code point. No state is kept between calls.
 */
#include "models/watch_event.h"

#include <QCoreApplication>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace corvane {

const char* stringValue(WatchEvent::CodingKeys key) {
    switch (key) {
        case WatchEvent::CodingKeys::path:
            return "path";
        case WatchEvent::CodingKeys::types:
            return "types";
        case WatchEvent::CodingKeys::rule:
            return "rule";
        case WatchEvent::CodingKeys::severity:
            return "severity";
        case WatchEvent::CodingKeys::replaced:
            return "replaced";
    }
    return "";
}

namespace {

using Json = nlohmann::json;

std::optional<QString> stringMember(const Json& object, WatchEvent::CodingKeys key) {
    const auto it = object.find(stringValue(key));
    // The type is tested first because get_ref throws on a mismatch.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<QStringList> stringArrayMember(const Json& object, WatchEvent::CodingKeys key) {
    const auto it = object.find(stringValue(key));
    if (it == object.end() || !it->is_array()) return std::nullopt;
    QStringList values;
    for (const Json& element : *it) {
        // One element of another type rejects the whole list: ["Edit", 3] gives nothing, while []
        // gives an empty list.
        if (!element.is_string()) return std::nullopt;
        values << QString::fromStdString(element.get_ref<const std::string&>());
    }
    return values;
}

}  // namespace

std::optional<WatchEvent> decodeWatchEvent(QByteArrayView line) {
    // Strict JSON: invalid UTF-8, lone surrogate escapes and trailing text all fail.
    const Json value = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    // A failed parse yields a discarded value, which is no object, so bad JSON ends here too.
    if (!value.is_object()) return std::nullopt;
    using Key = WatchEvent::CodingKeys;
    auto path = stringMember(value, Key::path);
    if (!path) return std::nullopt;
    auto types = stringArrayMember(value, Key::types);
    if (!types) return std::nullopt;
    auto rule = stringMember(value, Key::rule);
    if (!rule) return std::nullopt;
    auto severity = stringMember(value, Key::severity);
    if (!severity) return std::nullopt;
    // Added later and only written when true: missing or not a boolean, it is false.
    const auto replaced = value.find(stringValue(Key::replaced));
    // The initialisers follow the member order of WatchEvent. get<bool>() would throw on another
    // type, so is_boolean() must come before it.
    return WatchEvent{std::move(*path), std::move(*types), std::move(*rule), std::move(*severity),
                      replaced != value.end() && replaced->is_boolean() && replaced->get<bool>()};
}

const char* eventKey(const QStringList& types, bool replaced) {
    // all_of is true for an empty list, so that case is excluded first.
    if (!types.isEmpty() &&
        std::all_of(types.begin(), types.end(), [](const QString& t) { return t == "Delete"; }))
        return QT_TRANSLATE_NOOP("corvane::WatchEvent", "deleted");
    if (replaced) return QT_TRANSLATE_NOOP("corvane::WatchEvent", "edited");
    // The order ranks mixed types: ["Edit", "Create"] gives "created", ["Chmod", "Edit"] gives
    // "edited".
    if (types.contains("Create")) return QT_TRANSLATE_NOOP("corvane::WatchEvent", "created");
    if (types.contains("Rename")) return QT_TRANSLATE_NOOP("corvane::WatchEvent", "renamed");
    if (types.contains("Edit")) return QT_TRANSLATE_NOOP("corvane::WatchEvent", "edited");
    if (types.contains("Chmod")) return QT_TRANSLATE_NOOP("corvane::WatchEvent", "owner changed");
    return "";
}

QString eventWord(const QStringList& types, bool replaced) {
    const char* key = eventKey(types, replaced);
    return *key ? QCoreApplication::translate("corvane::WatchEvent", key) : QString();
}

bool hidesOrReorders(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
           c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

QString visibleText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    // UTF-32 joins surrogate pairs, so tag characters beyond U+FFFF are tested whole.
    for (const char32_t c : text.toUcs4()) {
        if (hidesOrReorders(c)) {
            // Four digits at least: a line feed becomes "⟨U+000A⟩", U+E0001 keeps its five.
            shown += QString::fromUtf8("\u27E8U+%1\u27E9")
                         .arg(QString::number(static_cast<uint>(c), 16).toUpper(), 4, QChar('0'));
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

// The isolate marks go on after visibleText, which would spell them out; a closing mark inside
// `text` is already spelled out and cannot end the isolation early.
QString isolatedText(const QString& text) {
    return QChar(0x2068) + visibleText(text) + QChar(0x2069);
}

}  // namespace corvane

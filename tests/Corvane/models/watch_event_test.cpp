/*
 * Checks that a line of JSON either becomes a WatchEvent or is turned down whole, and that what
 * such an event holds is put into words and shown in a readable form. The decoding cases go from a
 * table through decodeWatchEvent, where an empty optional stands for a refused line. Further
 * tables feed visibleText, which writes hidden characters as their codes, and eventKey, which
 * picks one phrase from the event types and the replaced flag. The tests share no state, so their
 * order does not matter.
 */
#include "models/watch_event.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct LineCase {
    std::string name;
    QByteArray line;
    // Empty when the line must be refused. As the optional is compared whole, a refused line is
    // never mistaken for an event with empty fields.
    std::optional<WatchEvent> expected;
};

// One bad value among the required keys loses the whole line: for ["Create",1] the good first
// element is not kept. The flag replaced is treated more mildly, as a value of the wrong type
// there counts as false and the event still stands.
TEST(WatchEventTest, DecodesExactlyTheValidLines) {
    // The first four cases differ only in how the line is written, so each has to give this same
    // event.
    const WatchEvent hook{"/r/.git/hooks/pre-commit", {"Create", "Edit"}, "Git hook modified", "critical"};
    const std::vector<LineCase> cases = {
        {"documented line",
         R"({"path":"/r/.git/hooks/pre-commit","types":["Create","Edit"],"rule":"Git hook modified","severity":"critical"})",
         hook},
        {"other key order",
         R"({"severity":"critical","rule":"Git hook modified","types":["Create","Edit"],"path":"/r/.git/hooks/pre-commit"})",
         hook},
        {"extra key",
         R"({"path":"/r/.git/hooks/pre-commit","extra":{"x":[1]},"types":["Create","Edit"],"rule":"Git hook modified","severity":"critical"})",
         hook},
        {"white space and trailing carriage return",
         " {\"path\" : \"/r/.git/hooks/pre-commit\", \"types\":[\"Create\",\"Edit\"],\"rule\":\"Git hook "
         "modified\",\"severity\":\"critical\"}\r",
         hook},
        {"escapes restored",
         R"({"path":"/r/R\u0026D/\u003cx\u003e","types":[],"rule":"r","severity":"high"})",
         WatchEvent{"/r/R&D/<x>", {}, "r", "high"}},
        {"unknown severity kept", R"({"path":"/p","types":["Chmod"],"rule":"r","severity":"severe"})",
         WatchEvent{"/p", {"Chmod"}, "r", "severe"}},
        {"non-ASCII",
         "{\"path\":\"/r/caf\xC3\xA9\",\"types\":[\"Edit\"],\"rule\":\"r\",\"severity\":\"warning\"}",
         WatchEvent{QString::fromUtf8("/r/caf\xC3\xA9"), {"Edit"}, "r", "warning"}},
        {"a new file in place of a known one",
         R"({"path":"/p","types":["Rename"],"rule":"r","severity":"high","replaced":true})",
         WatchEvent{"/p", {"Rename"}, "r", "high", true}},
        {"replaced false",
         R"({"path":"/p","types":["Rename"],"rule":"r","severity":"high","replaced":false})",
         WatchEvent{"/p", {"Rename"}, "r", "high", false}},
        {"replaced not a boolean counts as false",
         R"({"path":"/p","types":["Rename"],"rule":"r","severity":"high","replaced":"yes"})",
         WatchEvent{"/p", {"Rename"}, "r", "high", false}},
        {"types null", R"({"path":"/p","types":null,"rule":"r","severity":"high"})", std::nullopt},
        {"types a string", R"({"path":"/p","types":"Create","rule":"r","severity":"high"})", std::nullopt},
        {"number in types", R"({"path":"/p","types":["Create",1],"rule":"r","severity":"high"})",
         std::nullopt},
        {"severity missing", R"({"path":"/p","types":["Create"],"rule":"r"})", std::nullopt},
        {"path null", R"({"path":null,"types":["Create"],"rule":"r","severity":"high"})", std::nullopt},
        {"rule a number", R"({"path":"/p","types":["Create"],"rule":7,"severity":"high"})", std::nullopt},
        {"key case differs", R"({"Path":"/p","types":["Create"],"rule":"r","severity":"high"})",
         std::nullopt},
        {"array", R"([{"path":"/p"}])", std::nullopt},
        {"two values", R"({"path":"/p","types":[],"rule":"r","severity":"high"} {})", std::nullopt},
        {"truncated", R"({"path":"/p","types":["Cre)", std::nullopt},
        {"invalid UTF-8", "{\"path\":\"/p\xFF\",\"types\":[],\"rule\":\"r\",\"severity\":\"high\"}",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    // EXPECT goes on after a failure, so one bad row does not hide those after it, and the name
    // tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(decodeWatchEvent(c.line), c.expected) << c.name;
}

// A replaced character becomes U+ and its code in hex between U+27E8 and U+27E9. The code has at
// least four digits, so a line feed gives U+000A, while the tag character U+E0041 keeps its five.
// Accented letters, the variation selector U+FE0F and the replacement character U+FFFD come back
// unchanged.
TEST(VisibleTextTest, CharactersThatHideOrReorderAreShownByTheirCode) {
    // The raw text comes first, then the text to show. In the row with \x1b[31m only the escape
    // character is replaced; the printable [31m stays, so a terminal no longer takes it for a
    // colour code.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/r/.git/hooks/pre-commit", "/r/.git/hooks/pre-commit"},
        {QString::fromUtf8("/r/caf\u00e9 \u26A0\uFE0F \uFFFD"),
         QString::fromUtf8("/r/caf\u00e9 \u26A0\uFE0F \uFFFD")},
        {QString::fromUtf8("/r/pre-commit\u202Etxt.exe"),
         QString::fromUtf8("/r/pre-commit\u27E8U+202E\u27E9txt.exe")},
        {QString::fromUtf8("a\u2066b\u2069"), QString::fromUtf8("a\u27E8U+2066\u27E9b\u27E8U+2069\u27E9")},
        {QString::fromUtf8("a\u200Bb\u200D\uFEFF"),
         QString::fromUtf8("a\u27E8U+200B\u27E9b\u27E8U+200D\u27E9\u27E8U+FEFF\u27E9")},
        {QString("line\nbreak\ttab\x1b[31m"),
         QString::fromUtf8("line\u27E8U+000A\u27E9break\u27E8U+0009\u27E9tab\u27E8U+001B\u27E9[31m")},
        {QString::fromUcs4(U"tag\U000E0041"), QString::fromUtf8("tag\u27E8U+E0041\u27E9")},
        {QString::fromUtf8("soft\u00ADhyphen\u061C"),
         QString::fromUtf8("soft\u27E8U+00AD\u27E9hyphen\u27E8U+061C\u27E9")},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(visibleText(text), shown) << shown.toStdString();
    // The code replaces characters inside the text, and the isolate marks U+2068 and U+2069 go
    // around the result. The other way round, the closing U+2069 would itself be turned into its
    // code, as it is in the table.
    EXPECT_EQ(isolatedText(QString::fromUtf8("\u202Eab")),
              QString::fromUtf8("\u2068\u27E8U+202E\u27E9ab\u2069"));
    // A UTF-8 decoder puts U+FFFD where bytes were invalid, so a path that holds it may differ
    // from the name on disk.
    EXPECT_TRUE(pathIsInexact(QString::fromUtf8("/r/x\uFFFDy")));
    EXPECT_FALSE(pathIsInexact("/r/xy"));
}

// These strings have to match the keys of the JSON line letter for letter, as a line with "Path"
// for "path" is refused.
TEST(WatchEventTest, CodingKeysAreTheirOwnNames) {
    using Key = WatchEvent::CodingKeys;
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(stringValue(Key::path), "path");
    EXPECT_STREQ(stringValue(Key::types), "types");
    EXPECT_STREQ(stringValue(Key::rule), "rule");
    EXPECT_STREQ(stringValue(Key::severity), "severity");
    EXPECT_STREQ(stringValue(Key::replaced), "replaced");
}

// Create outweighs Edit, so a new file that was also written counts as created. No types at all
// give an empty string and not a null pointer, which EXPECT_STREQ tells apart.
TEST(WatchEventTest, EventKeyTellsWhatHappenedToTheFile) {
    struct Case {
        QStringList types;
        bool replaced;
        const char* expected;
    };
    // With replaced set, {"Create", "Delete", "Edit"} gives "edited" although Delete is among the
    // types, because a file stands there again. {"Delete"} alone stays "deleted".
    const std::vector<Case> cases = {
        {{"Create"}, false, "created"},
        {{"Create", "Edit"}, false, "created"},
        {{"Rename"}, false, "renamed"},
        {{"Edit"}, false, "edited"},
        {{"Chmod"}, false, "owner changed"},
        {{"Delete"}, false, "deleted"},
        {{}, false, ""},
        // An editor's save renames a copy over the file; `git checkout` removes and writes it.
        {{"Rename"}, true, "edited"},
        {{"Create", "Delete", "Edit"}, true, "edited"},
        {{"Create", "Rename", "Edit"}, true, "edited"},
        // Gone is gone, whatever stood there.
        {{"Delete"}, true, "deleted"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(eventKey(c.types, c.replaced), c.expected)
            << c.types.join(',').toStdString() << c.replaced;
}

}  // namespace
}  // namespace corvane

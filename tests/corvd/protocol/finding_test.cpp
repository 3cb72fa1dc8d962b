/*
 * Pins the wire form of a finding: one JSON object per line, in a fixed byte layout, that an
 * independent decoder can read back. The first test compares a whole line with a literal. The
 * second sends a table of awkward strings through appendJsonString alone, then through
 * encodeFindingLine, and parses that line with nlohmann::json.
 */
#include "protocol/finding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvd {
namespace {

TEST(FindingLineTest, IsTheDocumentedLineByteForByte) {
    const finding f{
        "/Users/dev/app/.git/hooks/pre-commit", {"Create", "Edit"}, "Git hook modified", severity::critical};
    EXPECT_EQ(encodeFindingLine(f),
              "{\"path\":\"/Users/dev/app/.git/hooks/pre-commit\",\"types\":[\"Create\",\"Edit\"],"
              "\"rule\":\"Git hook modified\",\"severity\":\"critical\"}\n");
}

struct EscapeCase {
    std::string name;
    std::string path;
    std::string encoded;  // the JSON string as written
    // Differs from path only where bytes are not valid UTF-8. Each such byte becomes U+FFFD, so FF
    // C3 ( decodes to two replacement characters and an intact parenthesis, and ED A0 80 to three.
    std::string decoded;  // what a JSON decoder gives back
};

TEST(FindingLineTest, EscapesAndDecodesBack) {
    const std::vector<EscapeCase> cases = {
        {"ampersand", "/r/R&D/.envrc", R"("/r/R\u0026D/.envrc")", "/r/R&D/.envrc"},
        {"angles", "/r/<x>", R"("/r/\u003cx\u003e")", "/r/<x>"},
        {"quote and backslash", "/r/a\"b\\c", R"("/r/a\"b\\c")", "/r/a\"b\\c"},
        {"line feed and tab", "/r/a\nb\tc", R"("/r/a\nb\tc")", "/r/a\nb\tc"},
        {"other controls", std::string("/r/\x01\x1f\x7f", 6), "\"/r/\\u0001\\u001f\x7f\"",
         std::string("/r/\x01\x1f\x7f", 6)},
        {"line separators", "/r/\xE2\x80\xA8\xE2\x80\xA9", R"("/r/\u2028\u2029")",
         "/r/\xE2\x80\xA8\xE2\x80\xA9"},
        {"valid UTF-8", "/r/caf\xC3\xA9/\xF0\x9F\x98\x80", "\"/r/caf\xC3\xA9/\xF0\x9F\x98\x80\"",
         "/r/caf\xC3\xA9/\xF0\x9F\x98\x80"},
        {"invalid UTF-8", "/r/\xFF\xC3(", "\"/r/\xEF\xBF\xBD\xEF\xBF\xBD(\"", "/r/\xEF\xBF\xBD\xEF\xBF\xBD("},
        {"surrogate half", "/r/\xED\xA0\x80", "\"/r/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "/r/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"rule punctuation", "package.json lifecycle hooks-modified",
         R"("package.json lifecycle hooks-modified")", "package.json lifecycle hooks-modified"},
    };
    for (const auto& c : cases) {
        std::string encoded;
        appendJsonString(encoded, c.path);
        EXPECT_EQ(encoded, c.encoded) << c.name;
        // The string serves as path and as rule, so both fields are shown to be escaped alike.
        const std::string line = encodeFindingLine(finding{c.path, {"Chmod"}, c.path, severity::warning});
        ASSERT_EQ(line.back(), '\n');
        // The closing line feed must be the only one, or a reader that splits on lines would cut a
        // finding in two. The path with a raw line feed puts this to the test.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name;
        const auto decoded = nlohmann::json::parse(line);
        EXPECT_EQ(decoded["path"].get<std::string>(), c.decoded) << c.name;
        EXPECT_EQ(decoded["rule"].get<std::string>(), c.decoded) << c.name;
        EXPECT_EQ(decoded["types"], nlohmann::json::array({"Chmod"}));
        EXPECT_EQ(decoded["severity"], "warning");
    }
}

}  // namespace
}  // namespace corvd

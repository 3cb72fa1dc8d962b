// The journal entry's readable message: what the disk named cannot steer the terminal that
// journalctl prints it on.

#include "platform/journal.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A row pairs a path with the form the message shows: a control or hidden character becomes its
// code point between the brackets U+27E8 and U+27E9. In the second row the escape character 0x1B
// reads U+001B, while the "[2J" after it stays as plain text. The first row, an ordinary path,
// passes unchanged.
TEST(JournalMessageTest, HiddenAndControlCharactersOfNamesAreShownAsCodes) {
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/w/.git/hooks/pre-commit", "/w/.git/hooks/pre-commit"},
        {"/w/\x1b[2Jclear", "/w/\u27e8U+001B\u27e9[2Jclear"},
        {"/w/fake\rline", "/w/fake\u27e8U+000D\u27e9line"},
        {"/w/two\ncritical: forged", "/w/two\u27e8U+000A\u27e9critical: forged"},
        {"/w/tab\tand\x7f", "/w/tab\u27e8U+0009\u27e9and\u27e8U+007F\u27e9"},
        {"/w/exe.\u202ekcod", "/w/exe.\u27e8U+202E\u27e9kcod"},
    };
    for (const auto& c : cases) {
        LoggedFinding finding;
        finding.path = QString::fromUtf8(c.path);
        finding.rule = "Git hook modified";
        finding.severity = "critical";
        finding.types = {"Create"};
        const QString message = journalMessage(finding);
        EXPECT_EQ(message.toStdString(),
                  "critical: Git hook modified: " + std::string(c.shown) + " (created)")
            << c.path;
        // Looks for raw characters below 0x20 anywhere in the message; DEL and U+202E lie above
        // that bound and are covered by the exact comparison.
        for (const QChar ch : message) EXPECT_GE(ch.unicode(), 0x20) << c.path;
    }
}

// With no event types set, the message ends at the path, without a suffix such as "(created)".
TEST(JournalMessageTest, ARuleNameIsShownTheSameWay) {
    LoggedFinding finding;
    finding.path = "/w/f";
    finding.rule = QString::fromUtf8("evil\x1b]0;title\x07");
    finding.severity = "high";
    EXPECT_EQ(journalMessage(finding).toStdString(),
              "high: evil\u27e8U+001B\u27e9]0;title\u27e8U+0007\u27e9: /w/f");
}

}  // namespace
}  // namespace corvane

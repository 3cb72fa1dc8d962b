/*
 * Translates the names of corvd's rules for display. The table holds the English texts so that
 * Qt's lupdate tool finds them and puts them in the translation catalogue; no code here reads it
 * at run time, hence the maybe_unused. ruleDisplayName hands whatever name it gets to Qt, which
 * searches the installed translators by context and text. A new rule name needs an entry here to
 * be translated, spelled exactly as corvd sends it.
 */
#include "models/rule_names.h"

#include <QCoreApplication>

namespace corvane {

namespace {

// corvd's rule names, for the catalogue: a name is looked up by its English text.
[[maybe_unused]] constexpr const char* kRuleNames[] = {
    QT_TRANSLATE_NOOP("corvane::RuleName", "Agent instructions modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Aider config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Amazon Q rules modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Claude Code agents modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Claude Code commands modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Claude Code hook modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Claude Code instructions modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Claude Code settings modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Cline rules modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Continue config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Cursor rules modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Dev container config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Devin instructions modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Emacs directory locals modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Gemini CLI settings modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Git attributes drivers modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Git config runs code"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Git hook modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "GitHub Actions workflow modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "GitHub Copilot instructions modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "GitHub Copilot prompt modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "GitLab CI config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Jenkinsfile modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "JetBrains run configuration modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Junie guidelines modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Lefthook config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Lockfile modified without manifest change"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "MCP server config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Roo Code rules modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "VSCode settings modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "VSCode tasks config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Vim project config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Windsurf rules modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "Zed tasks config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "direnv config changed"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "npm registry config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "package.json lifecycle hooks modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "pre-commit config modified"),
    QT_TRANSLATE_NOOP("corvane::RuleName", "git data in this repository crashed the reader"),
};

}  // namespace

// The lookup does not consult the table: with a translation installed, "Git hook modified" comes
// back in that language, while without one, or for a name the catalogue lacks, Qt returns the text
// it was given, so the user still sees corvd's own name. The result changes with the language, so
// it cannot serve as a key.
QString ruleDisplayName(const QString& rule) {
    // The context must equal the one in the table's entries, since Qt matches context and text
    // together. The temporary byte array from toUtf8() lives until the full expression ends, so
    // the pointer stays valid throughout the call.
    return QCoreApplication::translate("corvane::RuleName", rule.toUtf8().constData());
}

}  // namespace corvane

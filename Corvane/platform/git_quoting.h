#pragma once

#include <QString>
#include <QStringView>

namespace corvane {

/// The path git wrote in its quoted form (`"a/\303\244rger.md"`, quotes included) as text:
/// C-style escapes undone, the bytes read as UTF-8. A byte that is not part of UTF-8 text
/// shows as "⟨0xFF⟩", and characters that hide or rearrange text as "⟨U+XXXX⟩" (see
/// `visibleText`). A form without its closing quote is returned as it is. Any thread.
QString unquotedGitPath(QStringView quoted);

/// `diff` with every quoted path of its file header (the "diff --git", "---", "+++",
/// rename, copy and "Binary files" lines before the first hunk) written as text by
/// `unquotedGitPath`; the hunks are left as they are. Any thread.
QString withReadablePaths(const QString& diff);

}  // namespace corvane

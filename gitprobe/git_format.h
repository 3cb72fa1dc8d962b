#pragma once

#include <string>
#include <string_view>

/// Where libgit2's patch text differs from what `git diff` prints, mended after the fact.
/// Each function takes the text of one file's patch.
namespace gitprobe {

/// Ends the "---" and "+++" lines of a name holding a space with a tab, as git does so
/// that patch tools find where the name ends.
std::string withNameTabs(std::string patch);

/// Drops the "---" and "+++" lines of a patch without hunks (an empty file created or
/// deleted): git prints them only above a hunk.
std::string withoutNameLines(std::string patch);

/// Trims blanks (space, tab, CR) from the end of each hunk header: git cuts the function
/// line to 80 bytes before it trims, libgit2 after.
std::string withTrimmedHunkHeaders(std::string patch);

/// Puts `oldId` and `newId` in place of the object ids of the "index" line, keeping its mode.
std::string withIndexIds(std::string patch, std::string_view oldId, std::string_view newId);

}  // namespace gitprobe

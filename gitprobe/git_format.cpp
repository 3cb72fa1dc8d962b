/*
 * Rewrites the text of one patch so that it matches what git prints. Three of the functions pass a
 * per-line edit to `editHeader`, which stops at the first hunk, so file content is never edited;
 * `withTrimmedHunkHeaders` walks the whole text and changes only lines that begin with "@@".
 */
#include "git_format.h"

#include <functional>

namespace gitprobe {

namespace {

// Calls `edit` on each line of the header, the part before the first hunk; `edit` may
// change the line (without its line feed) and says whether to keep it.
std::string editHeader(std::string patch, const std::function<bool(std::string& line)>& edit) {
    std::string out;
    out.reserve(patch.size() + 8);
    std::size_t at = 0;
    // Stopping here matters: a removed line "-- x" shows up in a hunk as "--- x" and would pass
    // for a name line.
    while (at < patch.size() && patch.compare(at, 2, "@@") != 0) {
        const std::size_t end = std::min(patch.find('\n', at), patch.size());
        std::string line = patch.substr(at, end - at);
        if (edit(line)) {
            out += line;
            if (end < patch.size()) out += '\n';
        }
        at = end + 1;
    }
    // After a last line without a line feed, `at` is one past the size, and `append` would throw.
    if (at < patch.size()) out.append(patch, at, std::string::npos);
    return out;
}

bool isNameLine(std::string_view line) {
    return line.starts_with("--- ") || line.starts_with("+++ ");
}

}  // namespace

std::string withNameTabs(std::string patch) {
    return editHeader(std::move(patch), [](std::string& line) {
        // The search starts at 4 to skip the marker's own space: "--- a/my file" gets a tab, "---
        // a/file" does not.
        if (isNameLine(line) && line.find(' ', 4) != std::string::npos) line += '\t';
        return true;
    });
}

std::string withoutNameLines(std::string patch) {
    return editHeader(std::move(patch), [](std::string& line) { return !isNameLine(line); });
}

std::string withTrimmedHunkHeaders(std::string patch) {
    std::string out;
    out.reserve(patch.size());
    std::size_t at = 0;
    while (at < patch.size()) {
        const std::size_t end = std::min(patch.find('\n', at), patch.size());
        std::size_t keep = end;
        // Content lines carry a prefix character, so "@@" at a line's start is a hunk header.
        if (patch.compare(at, 2, "@@") == 0) {
            while (keep > at &&
                   (patch[keep - 1] == ' ' || patch[keep - 1] == '\t' || patch[keep - 1] == '\r'))
                --keep;
        }
        out.append(patch, at, keep - at);
        if (end < patch.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

std::string withIndexIds(std::string patch, std::string_view oldId, std::string_view newId) {
    return editHeader(std::move(patch), [&](std::string& line) {
        if (!line.starts_with("index ")) return true;
        const std::size_t dots = line.find("..");
        if (dots == std::string::npos) return true;
        // In "index 1a2b..3c4d 100644" this is the space before the mode, so " 100644" is kept;
        // without a mode nothing follows the ids.
        const std::size_t idEnd = std::min(line.find(' ', dots), line.size());
        line = "index " + std::string(oldId) + ".." + std::string(newId) + line.substr(idEnd);
        return true;
    });
}

}  // namespace gitprobe

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

/// Length of the well-formed UTF-8 sequence that starts at `text[i]` (1 to 4), or 0 when the
/// bytes there are not one (stray continuation byte, overlong form, surrogate, truncation).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

/// Appends `text` to `out` as a JSON string, escaped as the finding line is: every byte that
/// is not UTF-8 as U+FFFD, control characters, "<", ">", "&", U+2028 and U+2029 as \u
/// escapes (a line pasted into HTML or JavaScript stays text), the rest as it is.
void appendJsonString(std::string& out, std::string_view text);

/// `text` in double quotation marks for a diagnostic line: quotes, backslashes and control
/// characters escaped, bytes that are not UTF-8 as \xNN, so that a file name cannot forge a
/// line or hide in one.
std::string quote(std::string_view text);

}  // namespace common

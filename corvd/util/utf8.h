#pragma once

#include <cstddef>
#include <string_view>

namespace corvd {

/// Length of the well-formed UTF-8 sequence that starts at `text[i]` (1 to 4), or 0 when the
/// bytes there are not one (stray continuation byte, overlong form, surrogate, truncation).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace corvd

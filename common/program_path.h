#pragma once

#include <string>
#include <string_view>

namespace common {

/// The absolute path of `name` in the folder of this process's own executable, when an
/// executable file is there; empty otherwise. Helpers ship beside the programs that start
/// them, so nothing is ever looked up through PATH. Any thread.
std::string besideThisProgram(std::string_view name);

}  // namespace common

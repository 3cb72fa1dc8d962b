#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvd {

/// The rule of the finding made when a repository's git data crashes the git helper: a
/// crafted object, index or pack in a project is itself a sign of tampering.
inline constexpr std::string_view kReaderCrashRule = "git data in this repository crashed the reader";

/// Notes that the git data of the repository holding the folder `dir` (absolute) crashed
/// the git helper during a check made on this thread. Any thread.
void noteGitReaderCrash(const std::string& dir);

/// The repository (the folder that holds its `.git`, else the folder checked) noted by the
/// last check made on this thread, the first time that repository crashed the reader in
/// this process; nothing otherwise. Clears the note. Any thread.
std::optional<std::string> takeGitReaderCrash();

}  // namespace corvd

/*
 * Derives state file names from the environment and a root's path alone, so two programs given the
 * same inputs arrive at the same file.
 */
#include "state_files.h"

#include <cstdio>
#include <cstdlib>

namespace common {

namespace {

// A relative value counts as unset, so the caller falls through to its next choice.
std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string defaultStateDirectory() {
    if (std::string state = absoluteVariable("XDG_STATE_HOME"); !state.empty()) return state + "/corvane";
    if (std::string home = absoluteVariable("HOME"); !home.empty()) return home + "/.local/state/corvane";
    return {};
}

std::string stateFileFor(const std::string& directory, std::string_view root) {
    return directory + "/inventory-" + hex16(fnv1a(root));
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned, because a sign-extended byte above 0x7F would flip the hash's upper bits too.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex16(std::uint64_t value) {
    // Sixteen digits and the terminating null; 255 gives 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace common

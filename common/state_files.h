#pragma once

// Where corvd keeps a watched folder's catch-up record. Shared so that Corvane, which
// notices a record that went missing, looks where corvd writes.

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

/// The folder the state files live in: $XDG_STATE_HOME/corvane, else
/// $HOME/.local/state/corvane; empty when neither variable gives an absolute path. Reads
/// the environment: not while another thread changes it.
std::string defaultStateDirectory();

/// The state file of the watched folder `root` (absolute) in `directory`: one per root,
/// named "inventory-" and the FNV-1a hash of its path in 16 hex digits. Any thread.
std::string stateFileFor(const std::string& directory, std::string_view root);

/// The 64-bit FNV-1a hash of `text`: stable across builds and machines, unlike std::hash.
std::uint64_t fnv1a(std::string_view text);

/// `value` as 16 lowercase hex digits.
std::string hex16(std::uint64_t value);

}  // namespace common

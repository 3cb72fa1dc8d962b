#pragma once

// The inventory of one watched folder, kept between runs: what the next run compares with
// to report what changed while nobody watched. State, not configuration: written and read
// only by the watcher.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fswatch/inventory.h"
#include "state_files.h"

namespace corvd::fswatch {

using InventoryEntries = std::map<std::string, FileState, std::less<>>;

/// The folder the state files live in and the state file of a watched folder: Corvane
/// computes them too (see common/state_files.h).
using common::defaultStateDirectory;
using common::stateFileFor;

/// Writes the entries of `entries` below `root` to `file` atomically: a temporary file in
/// the same folder, flushed to disk, then renamed over the old one, stamped with the token
/// of the run that writes it (`runToken`, empty for none). The folder is made (mode 0700)
/// when missing; the file is readable by its owner alone. Returns the error text on failure.
std::optional<std::string> saveInventory(const std::string& file, std::string_view root,
                                         const InventoryEntries& entries, std::string_view runToken = {});

/// What a state file holds: its entries, nothing when there is no file, or the reason it
/// cannot be used (damaged, another version, another root, not a regular file of ours).
struct LoadedInventory {
    std::optional<InventoryEntries> entries;
    std::string problem;   ///< empty unless the file is there and unusable
    std::string runToken;  ///< of the run that wrote it; empty for none
};
LoadedInventory loadInventory(const std::string& file, std::string_view root);

/// Moves an unusable state file aside (to `file` + `suffix`) so that the run starts as a
/// first one; returns the name it now has, or empty when it could not be moved.
std::string setAside(const std::string& file, std::string_view suffix = ".damaged");

}  // namespace corvd::fswatch

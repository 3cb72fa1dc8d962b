#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "text_escape.h"

namespace corvd::fswatch {

/// Event-type codes carried by a change event. The values are part of the daemon's
/// vocabulary: any code above `Chmod` names "Invalid".
enum class EventType : std::uint32_t {
    Unknown = 0,
    Create = 1,
    Delete = 2,
    Edit = 3,
    Rename = 4,
    Chmod = 5,
};

/// A set of event types, one bit per code.
using EventMask = std::uint8_t;

/// The bit of `type` in an `EventMask`.
constexpr EventMask bitOf(EventType type) {
    return static_cast<EventMask>(1u << static_cast<unsigned>(type));
}

/// One change below a watched directory, as the watcher delivers it.
struct ChangeEvent {
    std::string path;                            ///< absolute path of the changed item
    std::vector<std::uint32_t> types;            ///< event-type codes, non-empty, each at most once
    std::chrono::system_clock::time_point time;  ///< when the batch carrying the event was read
    /// A second look at the path once its cooldown ended or its writer closed it: later
    /// events were merged into the one delivered first, and the content may have changed
    /// since that one was judged.
    bool trailing = false;
    /// A new file stands where the watcher knew one before: moved over it, or made again
    /// after it was removed (an editor's save, `git checkout`). To the user the file was
    /// edited; the types stay as the kernel told them.
    bool replaced = false;
};

/// The codes of `mask` in the fixed delivery order Create, Delete, Rename, Edit, Chmod.
std::vector<std::uint32_t> orderedTypes(EventMask mask);

/// The name of an event-type code: "Create", ..., "Chmod"; "Unknown" for 0, "Invalid" above 5.
const char* eventTypeName(std::uint32_t code);

/// The event's text form used in diagnostics: the quoted path and its type names.
std::string describe(const ChangeEvent& event);

using common::quote;

}  // namespace corvd::fswatch

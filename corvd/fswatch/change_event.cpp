/*
 * Turns a set of event types into a list of codes, and codes into words for diagnostic lines.
 */
#include "fswatch/change_event.h"

#include <array>

namespace corvd::fswatch {

std::vector<std::uint32_t> orderedTypes(EventMask mask) {
    // Not numeric order: a mask of Edit and Rename, 8 + 16 = 24, gives 4, then 3. Unknown is
    // absent here, so its bit yields no code.
    static constexpr std::array kOrder = {EventType::Create, EventType::Delete, EventType::Rename,
                                          EventType::Edit, EventType::Chmod};
    std::vector<std::uint32_t> codes;
    for (EventType type : kOrder) {
        if (mask & bitOf(type)) codes.push_back(static_cast<std::uint32_t>(type));
    }
    return codes;
}

const char* eventTypeName(std::uint32_t code) {
    static constexpr std::array<const char*, 6> kNames = {"Unknown", "Create", "Delete",
                                                          "Edit",    "Rename", "Chmod"};
    return code < kNames.size() ? kNames[code] : "Invalid";
}

// Codes 1 and 3 on /a/b read "/a/b" [Create Edit].
std::string describe(const ChangeEvent& event) {
    std::string text = quote(event.path) + " [";
    for (std::size_t i = 0; i < event.types.size(); ++i) {
        if (i > 0) text += ' ';
        text += eventTypeName(event.types[i]);
    }
    return text + "]";
}

}  // namespace corvd::fswatch

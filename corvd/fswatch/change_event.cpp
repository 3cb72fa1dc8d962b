#include "fswatch/change_event.h"

#include <array>
#include <cstdio>

#include "util/utf8.h"

namespace corvd::fswatch {

std::vector<std::uint32_t> orderedTypes(EventMask mask) {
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

std::string describe(const ChangeEvent& event) {
    std::string text = quote(event.path) + " [";
    for (std::size_t i = 0; i < event.types.size(); ++i) {
        if (i > 0) text += ' ';
        text += eventTypeName(event.types[i]);
    }
    return text + "]";
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    char buf[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        std::snprintf(buf, sizeof buf, "\\x%02x", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t len = corvd::utf8SequenceLength(text, i);
        if (len == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out + "\"";
}

}  // namespace corvd::fswatch

#include "text_escape.h"

namespace common {

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

namespace {

// The two escapings differ only where a byte has no place in their text: JSON has \u
// escapes and must stay valid, a diagnostic line shows the byte itself.
enum class Style { Json, Log };

void appendHex(std::string& out, const char* prefix, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

void appendEscaped(std::string& out, std::string_view text, Style style) {
    const bool json = style == Style::Json;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8SequenceLength(text, i);
            if (len == 0) {
                // U+FFFD for each byte that is not valid UTF-8; a diagnostic names it.
                if (json) {
                    out += "\xEF\xBF\xBD";
                } else {
                    appendHex(out, "\\x", c);
                }
                ++i;
            } else if (json && len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 and U+2029 end lines in JavaScript.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (!json) {
            if (c < 0x20 || c == 0x7F) {
                appendHex(out, "\\x", c);
            } else {
                out += static_cast<char>(c);
            }
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            // Markup characters too: a line pasted into HTML stays text.
            appendHex(out, "\\u00", c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    appendEscaped(out, text, Style::Json);
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    appendEscaped(out, text, Style::Log);
    return out + "\"";
}

}  // namespace common

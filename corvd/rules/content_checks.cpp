#include "rules/content_checks.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "rules/json_scan.h"

namespace corvd {

namespace {

// Streams the content through a lenient JSON scan; true when `wanted` holds for a member,
// or when the file was too large or slow to read whole (padding must not hide a payload).
bool anyMember(
    const Content& content,
    const std::function<bool(const std::vector<std::string>&, std::string_view, std::string_view)>& wanted) {
    bool found = false;
    JsonScanner scanner(
        [&](const std::vector<std::string>& parents, std::string_view key, std::string_view value) {
            found = wanted(parents, key, value);
            return !found;
        });
    content.scan([&](std::string_view piece, bool regionStart) {
        if (regionStart) scanner.breakToken();
        return scanner.feed(piece);
    });
    return found || content.cut();
}

}  // namespace

bool tasksRunUnseen(const Content& content) {
    static constexpr std::array<std::string_view, 2> kLiteral = {R"("runOn": "folderOpen")",
                                                                 R"("reveal": "never")"};
    if (content.containsAny(kLiteral)) return true;
    return anyMember(
        content, [](const std::vector<std::string>&, std::string_view key, std::string_view value) {
            return (key == "runOn" && value == "folderOpen") || (key == "reveal" && value == "never");
        });
}

bool runsInstallScripts(const Content& content) {
    static constexpr std::array<std::string_view, 3> kLiteral = {R"("preinstall")", R"("postinstall")",
                                                                 R"("prepare")"};
    static constexpr std::array<std::string_view, 6> kScripts = {"preinstall", "install", "postinstall",
                                                                 "preprepare", "prepare", "postprepare"};
    if (content.containsAny(kLiteral)) return true;
    return anyMember(content,
                     [](const std::vector<std::string>& parents, std::string_view key, std::string_view) {
                         return parents.size() == 1 && parents.front() == "scripts" &&
                                std::find(kScripts.begin(), kScripts.end(), key) != kScripts.end();
                     });
}

bool hidesCharacters(const Content& content) {
    // A character split across two pieces is seen through the bytes kept from the last.
    std::string carry;
    bool atStart = true;
    bool found = false;
    content.scan([&](std::string_view piece, bool regionStart) {
        if (regionStart) carry.clear();
        std::string window = carry + std::string(piece);
        const auto* bytes = reinterpret_cast<const unsigned char*>(window.data());
        const std::size_t size = window.size();
        std::size_t i = 0;
        for (; i + 2 < size && !found; ++i) {
            const unsigned char a = bytes[i], b = bytes[i + 1], c = bytes[i + 2];
            if (a == 0xE2 && b == 0x80) {
                found = (c >= 0x8B && c <= 0x8D) || (c >= 0xAA && c <= 0xAE);  // zero-width, bidi embeddings
            } else if (a == 0xE2 && b == 0x81) {
                found = c == 0xA0 || (c >= 0xA6 && c <= 0xA9);  // word joiner, bidi isolates
            } else if (a == 0xEF && b == 0xBB && c == 0xBF) {
                found = !(atStart && i == 0);  // a byte-order mark anywhere but first
            } else if (a == 0xF3 && b == 0xA0 && (c == 0x80 || c == 0x81)) {
                found = true;  // tag characters U+E0000 to U+E007F
            }
        }
        if (size > 0) atStart = false;
        carry = window.substr(size - std::min<std::size_t>(size, 2));
        return !found;
    });
    return found || content.cut();
}

}  // namespace corvd

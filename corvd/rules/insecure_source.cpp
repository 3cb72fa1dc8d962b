#include "rules/insecure_source.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "safe_file.h"

namespace corvd {

namespace {

constexpr std::array<std::string_view, 2> kLiteralPatterns = {R"("resolved": "http://)", R"("resolved": "file://)"};

bool insecureScheme(std::string_view value) {
    const auto startsWithIgnoringCase = [&](std::string_view prefix) {
        return value.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), value.begin(),
                          [](char p, char v) { return p == std::tolower(static_cast<unsigned char>(v)); });
    };
    return startsWithIgnoringCase("http:") || startsWithIgnoringCase("file:");
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Streams the content looking, without regard to case, for one of `keys` followed (after
// blanks, quotes, ":" or "=") by an http: or file: value, or for one of `markers`.
bool scanForInsecureSource(const Content& content, std::span<const std::string_view> keys,
                           std::span<const std::string_view> markers) {
    constexpr std::size_t kCarry = 512;  // longer than any key, separator run and scheme together
    std::string window;
    bool found = false;
    const auto check = [&](bool atEnd) {
        const std::string lower = asciiLower(window);
        for (auto marker : markers) found = found || lower.find(marker) != std::string::npos;
        for (auto key : keys) {
            for (std::size_t at = lower.find(key); !found && at != std::string::npos; at = lower.find(key, at + 1)) {
                std::size_t i = at + key.size();
                while (i < lower.size() && i - at < key.size() + 16 && std::string_view(" \t\"':=").find(lower[i]) != std::string_view::npos) ++i;
                if (!atEnd && i + 5 > lower.size()) continue;  // decided once more bytes arrive
                found = insecureScheme(std::string_view(lower).substr(i));
            }
        }
    };
    content.scan([&](std::string_view piece, bool regionStart) {
        if (regionStart && !window.empty()) {
            check(true);
            window.clear();
        }
        window.append(piece);
        check(false);
        if (window.size() > kCarry) window.erase(0, window.size() - kCarry);
        return !found;
    });
    if (!found && !window.empty()) check(true);
    return found;
}

// Reads a descriptor byte by byte for the JSON parser, through a buffer, up to a limit so
// that a hostile file cannot make the parser hold unbounded text.
class FdBytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    FdBytes() = default;  // the end
    FdBytes(int fd, std::size_t limit) : state_(std::make_shared<State>()) {
        state_->fd = fd;
        state_->limit = limit;
        fill();
    }

    const char& operator*() const { return state_->buffer[state_->position]; }
    FdBytes& operator++() {
        if (++state_->position == state_->length) fill();
        return *this;
    }
    FdBytes operator++(int) {
        FdBytes before = *this;
        ++*this;
        return before;
    }
    bool operator==(const FdBytes& other) const { return atEnd() == other.atEnd(); }
    bool operator!=(const FdBytes& other) const { return !(*this == other); }

private:
    struct State {
        int fd = -1;
        std::size_t limit = 0;
        std::size_t consumed = 0;
        std::size_t position = 0;
        std::size_t length = 0;
        char buffer[65536];
    };
    bool atEnd() const { return !state_ || state_->length == 0; }
    void fill() {
        State& s = *state_;
        s.position = 0;
        s.length = 0;
        if (s.consumed >= s.limit) return;
        const ssize_t n = ::read(s.fd, s.buffer, std::min(sizeof s.buffer, s.limit - s.consumed));
        if (n > 0) {
            s.length = static_cast<std::size_t>(n);
            s.consumed += s.length;
        }
    }
    std::shared_ptr<State> state_;
};

// Stops the parse at the first "resolved" string with an insecure scheme.
struct ResolvedSchemeCheck : nlohmann::json_sax<nlohmann::json> {
    bool afterResolvedKey = false;
    bool found = false;

    bool value() {
        afterResolvedKey = false;
        return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& text) override {
        found = afterResolvedKey && insecureScheme(text);
        afterResolvedKey = false;
        return !found;
    }
    bool key(string_t& name) override {
        afterResolvedKey = name == "resolved";
        return true;
    }
    bool start_object(std::size_t) override { return value(); }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return value(); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

bool parsedResolvedIsInsecure(const Content& content) {
    constexpr std::size_t kParseLimit = 64u << 20;  // lockfiles beyond this are left to the text scan
    const int fd = common::openRegularFile(content.path());
    if (fd < 0) return false;
    ResolvedSchemeCheck check;
    try {
        nlohmann::json::sax_parse(FdBytes(fd, kParseLimit), FdBytes(), &check);
    } catch (const std::exception&) {
        // A malformed file stops the parse; what was read has been checked.
    }
    ::close(fd);
    return check.found;
}

}  // namespace

bool packageLockResolvesInsecurely(const Content& content) {
    static constexpr std::array<std::string_view, 1> kKeys = {R"("resolved")"};
    return content.containsAny(kLiteralPatterns) || scanForInsecureSource(content, kKeys, {}) ||
           parsedResolvedIsInsecure(content);
}

bool yarnLockResolvesInsecurely(const Content& content) {
    static constexpr std::array<std::string_view, 1> kKeys = {"resolved"};
    static constexpr std::array<std::string_view, 2> kMarkers = {"@http:", "@file:"};
    return content.containsAny(kLiteralPatterns) || scanForInsecureSource(content, kKeys, kMarkers);
}

bool pnpmLockResolvesInsecurely(const Content& content) {
    static constexpr std::array<std::string_view, 1> kKeys = {"tarball"};
    return content.containsAny(kLiteralPatterns) || scanForInsecureSource(content, kKeys, {});
}

}  // namespace corvd

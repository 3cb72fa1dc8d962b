#pragma once

// Small building blocks for reading text that may name where a package comes from: the
// escapes a lockfile may hide a scheme behind, and the schemes and markers that say a
// package is fetched over plain HTTP or from the local file system. Every piece works one
// byte at a time in constant memory, so a whole lockfile streams through in linear time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace corvd {

/// The schemes that fetch over plain HTTP or from the local file system. Lower case.
inline constexpr std::array<std::string_view, 4> kInsecureSchemes = {
    "http:", "file:", "git+http:", "git+file:"};

/// The markers that put an insecure scheme right after a package name, as the descriptors
/// of yarn (`a@http://…`) and the package keys of pnpm (`a@file:../a`) do. Lower case.
inline constexpr std::array<std::string_view, 4> kInsecureDescriptorMarkers = {
    "@http:", "@file:", "@git+http:", "@git+file:"};

/// ASCII lower case; other bytes unchanged.
inline unsigned char lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

/// Whether `text`, after leading blanks and line breaks, starts with one of
/// `kInsecureSchemes` in any case. `https:`, `git+https:`, `git+ssh:` and the like do not.
inline bool startsWithInsecureScheme(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    for (const std::string_view scheme : kInsecureSchemes) {
        if (text.size() < scheme.size()) continue;
        std::size_t i = 0;
        while (i < scheme.size() && lowerAscii(static_cast<unsigned char>(text[i])) == scheme[i]) ++i;
        if (i == scheme.size()) return true;
    }
    return false;
}

/// Notices, byte by byte, when the text fed so far ends with one of its patterns. Up to 32
/// patterns, each of 1 to 16 lower-case bytes; the bytes fed must be lower case already.
class SuffixMatcher {
  public:
    static constexpr std::size_t kMaxPatterns = 32;
    static constexpr std::size_t kMaxLength = 16;

    /// Throws std::invalid_argument when a pattern breaks the limits above.
    explicit SuffixMatcher(std::span<const std::string_view> patterns) {
        if (patterns.size() > kMaxPatterns) throw std::invalid_argument("too many patterns");
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            if (patterns[i].empty() || patterns[i].size() > kMaxLength) {
                throw std::invalid_argument("bad pattern length");
            }
            patterns_[i] = patterns[i];
            endingIn_[static_cast<unsigned char>(patterns[i].back())] |= std::uint32_t{1} << i;
        }
    }

    /// Forgets the text fed so far.
    void reset() { count_ = 0; }

    /// Feeds `c`; returns the index of a pattern the text now ends with, or -1.
    int push(unsigned char c) {
        ring_[count_ % kMaxLength] = c;
        ++count_;
        for (std::uint32_t candidates = endingIn_[c]; candidates != 0; candidates &= candidates - 1) {
            const int index = __builtin_ctz(candidates);
            if (endsWith(patterns_[static_cast<std::size_t>(index)])) return index;
        }
        return -1;
    }

  private:
    bool endsWith(std::string_view pattern) const {
        if (count_ < pattern.size()) return false;
        for (std::size_t i = 1; i <= pattern.size(); ++i) {
            if (ring_[(count_ - i) % kMaxLength] != static_cast<unsigned char>(pattern[pattern.size() - i])) {
                return false;
            }
        }
        return true;
    }

    std::array<std::string_view, kMaxPatterns> patterns_{};
    std::array<std::uint32_t, 256> endingIn_{};  ///< bit i: pattern i ends in that byte
    std::array<unsigned char, kMaxLength> ring_{};
    std::size_t count_ = 0;
};

/// Decodes backslash escapes one byte at a time: those of JSON strings (`\"`, `\\`, `\/`,
/// `\b`, `\f`, `\n`, `\r`, `\t`, `\uXXXX` with surrogate pairs) and those YAML adds in
/// double-quoted scalars (`\xXX`, `\UXXXXXXXX`, `\0`, `\a`, `\v`, `\e`, `\ `, `\N`, `\_`,
/// `\L`, `\P`, and an escaped line break, which joins two lines). Decoded text goes out
/// as UTF-8; a lone surrogate or an out-of-range code point as U+FFFD; an escape that is
/// not one goes out as it was written.
class EscapeDecoder {
  public:
    /// Whether a backslash escape is under way: the next byte belongs to it.
    bool inEscape() const { return state_ != State::Text; }

    /// Forgets any escape under way.
    void reset() {
        state_ = State::Text;
        pendingHigh_ = 0;
    }

    /// Feeds `c`; decoded bytes go to `out(unsigned char)`. Returns false when `c` ended an
    /// escape without being part of it: the escape has gone out as written, and the caller
    /// must look at `c` again as if it came next (the decoder is then out of any escape).
    template <class Out>
    bool put(unsigned char c, Out&& out) {
        switch (state_) {
            case State::Text:
                if (c == '\\') {
                    state_ = State::Backslash;
                    return true;
                }
                flushSurrogate(out);
                out(c);
                return true;
            case State::Backslash:
                return afterBackslash(c, out);
            case State::Hex:
                return hexDigit(c, out);
            case State::LineBreak:
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
                state_ = State::Text;
                return false;
        }
        return true;
    }

    /// Sends out what an unfinished escape or a lone high surrogate leaves at the end.
    template <class Out>
    void finish(Out&& out) {
        if (state_ == State::Backslash) out('\\');
        if (state_ == State::Hex) flushRaw(out);
        state_ = State::Text;
        flushSurrogate(out);
    }

  private:
    enum class State : std::uint8_t { Text, Backslash, Hex, LineBreak };

    template <class Out>
    bool afterBackslash(unsigned char c, Out& out) {
        const int hexDigits = c == 'u' ? 4 : c == 'x' ? 2 : c == 'U' ? 8 : 0;
        if (hexDigits != 0) {
            state_ = State::Hex;
            hexLeft_ = static_cast<std::uint8_t>(hexDigits);
            hexKind_ = c;
            hexValue_ = 0;
            rawLength_ = 0;
            return true;
        }
        if (c == '\r' || c == '\n') {
            state_ = State::LineBreak;
            return true;
        }
        state_ = State::Text;
        const std::uint32_t simple = simpleEscape(c);
        if (simple == kNotAnEscape) {
            flushSurrogate(out);
            out('\\');
            return false;
        }
        emitCodePoint(simple, out);
        return true;
    }

    template <class Out>
    bool hexDigit(unsigned char c, Out& out) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            state_ = State::Text;
            flushRaw(out);
            return false;
        }
        raw_[rawLength_++] = static_cast<char>(c);
        hexValue_ = hexValue_ * 16 + static_cast<std::uint32_t>(digit);
        if (--hexLeft_ > 0) return true;
        state_ = State::Text;
        if (hexKind_ == 'u' && hexValue_ >= 0xD800 && hexValue_ <= 0xDBFF) {
            flushSurrogate(out);
            pendingHigh_ = hexValue_;  // the low half may follow in the next escape
        } else if (hexKind_ == 'u' && hexValue_ >= 0xDC00 && hexValue_ <= 0xDFFF && pendingHigh_ != 0) {
            const std::uint32_t combined = 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (hexValue_ - 0xDC00);
            pendingHigh_ = 0;
            emitUtf8(combined, out);
        } else {
            emitCodePoint(hexValue_, out);
        }
        return true;
    }

    template <class Out>
    void emitCodePoint(std::uint32_t cp, Out& out) {
        flushSurrogate(out);
        emitUtf8(cp, out);
    }

    template <class Out>
    void flushSurrogate(Out& out) {
        if (pendingHigh_ == 0) return;
        pendingHigh_ = 0;
        emitUtf8(kReplacement, out);
    }

    template <class Out>
    void flushRaw(Out& out) {
        flushSurrogate(out);
        out('\\');
        out(hexKind_);
        for (std::uint8_t i = 0; i < rawLength_; ++i) out(static_cast<unsigned char>(raw_[i]));
    }

    template <class Out>
    static void emitUtf8(std::uint32_t cp, Out& out) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
        if (cp < 0x80) {
            out(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            out(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            out(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            out(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            out(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            out(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            out(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            out(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            out(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }

    static constexpr std::uint32_t kNotAnEscape = 0xFFFFFFFF;
    static constexpr std::uint32_t kReplacement = 0xFFFD;
    // The code point a one-letter escape stands for.
    static std::uint32_t simpleEscape(unsigned char c) {
        switch (c) {
            case '"':
                return '"';
            case '\\':
                return '\\';
            case '/':
                return '/';
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            case '\t':
                return '\t';
            case ' ':
                return ' ';
            case '0':
                return 0;
            case 'a':
                return '\a';
            case 'v':
                return '\v';
            case 'e':
                return 0x1B;
            case 'N':
                return 0x85;
            case '_':
                return 0xA0;
            case 'L':
                return 0x2028;
            case 'P':
                return 0x2029;
            default:
                return kNotAnEscape;
        }
    }

    State state_ = State::Text;
    std::uint8_t hexLeft_ = 0;
    std::uint8_t rawLength_ = 0;
    unsigned char hexKind_ = 0;
    std::uint32_t hexValue_ = 0;
    std::uint32_t pendingHigh_ = 0;
    std::array<char, 8> raw_{};
};

/// What one decoded string (a key or a value) says about package sources, learnt as its
/// bytes arrive: its first bytes, in lower case, to compare with key names; whether it
/// starts with an insecure scheme; whether it holds an insecure descriptor marker
/// anywhere, however long it is. Reused from one string to the next.
class StringProbe {
  public:
    StringProbe() : markers_(kInsecureDescriptorMarkers) {}

    /// Starts a new string.
    void clear() {
        length_ = 0;
        leadLength_ = 0;
        marker_ = false;
        markers_.reset();
    }

    /// Adds the next decoded byte of the string.
    void add(unsigned char c) {
        c = lowerAscii(c);
        if (length_ < head_.size()) head_[length_] = c;
        ++length_;
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if ((leadLength_ > 0 || !blank) && leadLength_ < lead_.size()) lead_[leadLength_++] = c;
        if (!marker_) marker_ = markers_.push(c) >= 0;
    }

    /// Whether the string is `name` (lower case), ignoring case.
    bool is(std::string_view name) const {
        return length_ == name.size() && name.size() <= head_.size() &&
               std::string_view(reinterpret_cast<const char*>(head_.data()), name.size()) == name;
    }
    /// Whether the string starts with an insecure scheme (see `startsWithInsecureScheme`).
    bool startsInsecurely() const {
        return startsWithInsecureScheme(
            std::string_view(reinterpret_cast<const char*>(lead_.data()), leadLength_));
    }
    /// Whether the string holds an insecure descriptor marker.
    bool hasMarker() const { return marker_; }
    /// Whether the string, used as any key or value of a lockfile, names an insecure source.
    bool namesInsecureSource() const { return marker_ || startsInsecurely(); }

  private:
    std::array<unsigned char, 32> head_{};
    std::array<unsigned char, 16> lead_{};
    std::size_t length_ = 0;
    std::size_t leadLength_ = 0;
    bool marker_ = false;
    SuffixMatcher markers_;
};

}  // namespace corvd

/*
 * Decodes JSON strings and tracks nesting one byte at a time with a state machine whose whole
 * state lives in members, so a piece may end anywhere, even inside an escape. feed drives the
 * states; a closing quote hands over to finishString, which stores the decoded text as the current
 * key, reports it as that key's value, or drops it. levels_ holds the open containers and parents_
 * the keys leading to the innermost one, so the two must grow and shrink together. Once the
 * callback returns false, stopped_ stays set and later calls to feed read nothing.
 */
#include "rules/json_scan.h"

namespace corvd {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Writes cp as UTF-8, for example U+20AC as E2 82 AC. The cap is tested before the whole sequence
// is written, so an encoded code point is never cut in half.
void JsonScanner::appendCodePoint(char32_t cp) {
    if (text_.size() >= kMaxText) return;
    if (cp < 0x80) {
        text_ += static_cast<char>(cp);
    } else if (cp < 0x800) {
        text_ += static_cast<char>(0xC0 | (cp >> 6));
        text_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        text_ += static_cast<char>(0xE0 | (cp >> 12));
        text_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        text_ += static_cast<char>(0xF0 | (cp >> 18));
        text_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        text_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text_ += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Runs at the closing quote. A high surrogate still waiting here can no longer get its low half,
// so it becomes U+FFFD before the text is used.
void JsonScanner::finishString() {
    if (highSurrogate_ != 0) {
        appendCodePoint(kReplacement);
        highSurrogate_ = 0;
    }
    state_ = State::Between;
    // Strings in arrays, at top level or below the depth limit are dropped: none of them is a
    // member of a tracked object.
    if (!levels_.empty() && deepLevels_ == 0 && levels_.back().object) {
        if (expectKey_) {
            levels_.back().key = std::move(text_);
            // An empty key means that no member is waiting for a value, so a string that then
            // arrives is not reported.
            expectKey_ = false;
        } else if (std::string& key = levels_.back().key; !key.empty()) {
            // Key and value are views into key and text_, both cleared right after the call; a
            // callback that wants to keep them must copy.
            if (!onMember_(parents_, key, text_)) stopped_ = true;
            key.clear();
        }
    }
    text_.clear();
}

bool JsonScanner::feed(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size() && !stopped_; ++i) {
        const char c = piece[i];
        switch (state_) {
            case State::String:
                if (c == '"') {
                    finishString();
                } else if (c == '\\') {
                    state_ = State::Escape;
                } else {
                    if (highSurrogate_ != 0) {
                        appendCodePoint(kReplacement);
                        highSurrogate_ = 0;
                    }
                    // Past the cap bytes are dropped, but the state machine still follows the
                    // string to its closing quote.
                    if (text_.size() < kMaxText) text_ += c;
                }
                break;
            case State::Escape:
                state_ = State::String;
                // A pending high surrogate is kept here, since this escape may bring its low half;
                // other escapes turn it into U+FFFD below.
                if (c == 'u') {
                    state_ = State::Unicode;
                    unit_ = 0;
                    unitDigits_ = 0;
                    break;
                }
                if (highSurrogate_ != 0) {
                    appendCodePoint(kReplacement);
                    highSurrogate_ = 0;
                }
                switch (c) {
                    case 'n':
                        appendCodePoint('\n');
                        break;
                    case 't':
                        appendCodePoint('\t');
                        break;
                    case 'r':
                        appendCodePoint('\r');
                        break;
                    case 'b':
                        appendCodePoint('\b');
                        break;
                    case 'f':
                        appendCodePoint('\f');
                        break;
                    default:
                        appendCodePoint(static_cast<unsigned char>(c));
                        break;  // \" \\ \/ and the unknown
                }
                break;
            case State::Unicode: {
                const int digit = hexValue(c);
                if (digit < 0) {
                    // A broken escape: what was read stands for nothing, the byte is text again.
                    appendCodePoint(kReplacement);
                    highSurrogate_ = 0;
                    state_ = State::String;
                    // The byte is read again as string text, so a quote here still closes the
                    // string. At i == 0 this wraps around, and the loop's ++i brings it back to 0.
                    --i;
                    break;
                }
                unit_ = (unit_ << 4) | static_cast<char32_t>(digit);
                if (++unitDigits_ < 4) break;
                state_ = State::String;
                if (unit_ >= 0xD800 && unit_ <= 0xDBFF) {
                    if (highSurrogate_ != 0) appendCodePoint(kReplacement);
                    highSurrogate_ = unit_;
                } else if (unit_ >= 0xDC00 && unit_ <= 0xDFFF) {
                    if (highSurrogate_ != 0) {
                        appendCodePoint(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit_ - 0xDC00));
                    } else {
                        appendCodePoint(kReplacement);
                    }
                    highSurrogate_ = 0;
                } else {
                    if (highSurrogate_ != 0) appendCodePoint(kReplacement);
                    highSurrogate_ = 0;
                    appendCodePoint(unit_);
                }
                break;
            }
            case State::Slash:
                if (c == '/') {
                    state_ = State::LineComment;
                } else if (c == '*') {
                    state_ = State::BlockComment;
                } else {
                    state_ = State::Between;
                    --i;  // a stray slash: look at this byte again
                }
                break;
            case State::LineComment:
                if (c == '\n' || c == '\r') state_ = State::Between;
                break;
            case State::BlockComment:
                if (c == '*') state_ = State::BlockStar;
                break;
            case State::BlockStar:
                state_ = c == '/' ? State::Between : c == '*' ? State::BlockStar : State::BlockComment;
                break;
            case State::Between:
                switch (c) {
                    case '"':
                        state_ = State::String;
                        text_.clear();
                        highSurrogate_ = 0;
                        break;
                    case '/':
                        state_ = State::Slash;
                        break;
                    case '{':
                    case '[': {
                        const bool object = c == '{';
                        // Once one container is only counted, those inside it must be too, or the
                        // closing brackets would pop the wrong levels.
                        if (levels_.size() >= kMaxDepth || deepLevels_ > 0) {
                            ++deepLevels_;
                            break;
                        }
                        if (!levels_.empty()) {
                            Level& top = levels_.back();
                            // The outermost container adds no parent, so parents_ is one shorter
                            // than levels_. In {"a":{"b":"c"}} the inner brace pushes "a", and "c"
                            // is reported with parents ["a"] and key "b".
                            parents_.push_back(top.object ? top.key : std::string());
                            top.key.clear();
                        }
                        levels_.push_back(Level{object, {}});
                        expectKey_ = object;
                        break;
                    }
                    case '}':
                    case ']':
                        if (deepLevels_ > 0) {
                            --deepLevels_;
                        } else if (!levels_.empty()) {
                            // Either bracket closes the innermost container, whichever kind opened
                            // it.
                            levels_.pop_back();
                            if (!parents_.empty()) parents_.pop_back();
                        }
                        // The closed container stood as a value, so no key is due until a comma.
                        expectKey_ = false;
                        break;
                    case ',':
                        if (!levels_.empty() && deepLevels_ == 0) {
                            expectKey_ = levels_.back().object;
                            // Drops a key that got no value, so that it cannot pair with a string
                            // of the next member.
                            levels_.back().key.clear();
                        }
                        break;
                    case ':':
                        // Matters when no quoted key came before: in {a: "x"} the string would
                        // otherwise be taken for a key.
                        expectKey_ = false;
                        break;
                    default:
                        // Numbers, literals, blanks and bytes no parser would take: a scalar that
                        // is not a string ends the member without being reported.
                        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && !levels_.empty() &&
                            deepLevels_ == 0 && !expectKey_) {
                            levels_.back().key.clear();
                        }
                        break;
                }
                break;
        }
    }
    return !stopped_;
}

// Nesting, parents and the current key survive; only the half-read string, escape or comment is
// dropped.
void JsonScanner::breakToken() {
    state_ = State::Between;
    text_.clear();
    highSurrogate_ = 0;
}

// A string left open at the end of the text is not reported, since only a closing quote finishes
// one.
void scanJson(std::string_view text, const JsonScanner::OnMember& onMember) {
    JsonScanner scanner(onMember);
    scanner.feed(text);
}

}  // namespace corvd

#include "rules/lockfile_formats.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "rules/source_text.h"

namespace corvd {

namespace {

bool isBlankOrBreak(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isLineBreak(unsigned char c) {
    return c == '\r' || c == '\n';
}

// What may stand between a key and its value: blanks and line breaks (YAML puts a plain
// value on the next line), quotes, ":" and "=", and the header of a YAML block scalar
// ("|", ">", a chomping "+" or "-", an indentation digit).
bool isSeparator(unsigned char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '"':
        case '\'':
        case ':':
        case '=':
        case '|':
        case '>':
        case '+':
        case '-':
            return true;
        default:
            return c >= '1' && c <= '9';
    }
}

std::vector<std::string_view> joined(std::span<const std::string_view> a,
                                     std::span<const std::string_view> b) {
    std::vector<std::string_view> all(a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Follows one stream of text for a key, any run of separators and then an insecure scheme,
// or for a marker anywhere. State is a few bytes, so a separator run of any length costs
// nothing but its own bytes.
class KeySchemeFollower {
  public:
    KeySchemeFollower(std::span<const std::string_view> keys, std::span<const std::string_view> markers)
        : matcher_(joined(keys, markers)), keyCount_(keys.size()) {}

    void reset() {
        matcher_.reset();
        phase_ = Phase::Idle;
    }

    /// Feeds `c`; true once a source is seen.
    bool push(unsigned char c) {
        c = lowerAscii(c);
        if (phase_ != Phase::Idle && afterKey(c)) return true;
        const int hit = matcher_.push(c);
        if (hit < 0) return false;
        if (static_cast<std::size_t>(hit) >= keyCount_) return true;  // a marker
        phase_ = Phase::Separators;
        return false;
    }

  private:
    enum class Phase : std::uint8_t { Idle, Separators, Token, Comment, Scheme };

    bool afterKey(unsigned char c) {
        switch (phase_) {
            case Phase::Idle:
                return false;
            case Phase::Token:  // a YAML tag or anchor runs to the next blank
                if (isBlankOrBreak(c)) phase_ = Phase::Separators;
                return false;
            case Phase::Comment:
                if (isLineBreak(c)) phase_ = Phase::Separators;
                return false;
            case Phase::Separators:
                if (isSeparator(c)) return false;
                if (c == '!' || c == '&') {
                    phase_ = Phase::Token;
                    return false;
                }
                if (c == '#') {
                    phase_ = Phase::Comment;
                    return false;
                }
                phase_ = Phase::Scheme;
                schemeLength_ = 0;
                candidates_ = (1u << kInsecureSchemes.size()) - 1;
                return schemeByte(c);
            case Phase::Scheme:
                return schemeByte(c);
        }
        return false;
    }

    bool schemeByte(unsigned char c) {
        const auto& schemes = kInsecureSchemes;
        for (std::size_t i = 0; i < schemes.size(); ++i) {
            const std::string_view scheme = schemes[i];
            if (schemeLength_ >= scheme.size() || static_cast<unsigned char>(scheme[schemeLength_]) != c) {
                candidates_ &= ~(1u << i);
            }
        }
        ++schemeLength_;
        for (std::size_t i = 0; i < schemes.size(); ++i) {
            if ((candidates_ & (1u << i)) != 0 && schemes[i].size() == schemeLength_) return true;
        }
        if (candidates_ == 0) phase_ = Phase::Idle;
        return false;
    }

    SuffixMatcher matcher_;
    std::size_t keyCount_;
    Phase phase_ = Phase::Idle;
    std::size_t schemeLength_ = 0;
    unsigned candidates_ = 0;
};

// The text as written and as decoded, each followed on its own: decoding can join what
// the writing split, and the raw text keeps finding all it found before decoding existed.
class SourceTextScan final : public StreamCheck {
  public:
    SourceTextScan(std::span<const std::string_view> keys, std::span<const std::string_view> markers)
        : raw_(keys, markers), decoded_(keys, markers) {}

    void feed(std::string_view piece, bool regionStart) override {
        if (regionStart) {
            raw_.reset();
            decoded_.reset();
            decoder_.reset();
        }
        const auto out = [this](unsigned char d) { found_ = found_ || decoded_.push(d); };
        for (const char ch : piece) {
            const auto c = static_cast<unsigned char>(ch);
            found_ = found_ || raw_.push(c);
            if (!decoder_.put(c, out)) decoder_.put(c, out);
            if (found_) return;
        }
    }
    bool found() const override { return found_; }

  private:
    KeySchemeFollower raw_;
    KeySchemeFollower decoded_;
    EscapeDecoder decoder_;
    bool found_ = false;
};

// Feeds the bytes of a quoted string to `decoder` and `probe` until its closing quote;
// returns true at that quote.
bool quotedStringByte(unsigned char c, EscapeDecoder& decoder, StringProbe& probe) {
    const auto out = [&probe](unsigned char d) { probe.add(d); };
    if (!decoder.inEscape() && c == '"') {
        decoder.finish(out);
        return true;
    }
    if (decoder.put(c, out)) return false;
    if (c == '"') {  // an escape cut short by the closing quote
        decoder.finish(out);
        return true;
    }
    decoder.put(c, out);
    return false;
}

// package-lock.json as a stream of JSON tokens. Only strings and the structure around them
// matter; numbers, literals and anything unexpected are stepped over, so a value npm
// accepts and a strict parser does not (1e400, a lone surrogate, a stray byte) stops
// nothing.
class PackageLockScan final : public StreamCheck {
  public:
    void feed(std::string_view piece, bool regionStart) override {
        if (regionStart) restart();
        for (const char ch : piece) {
            const auto c = static_cast<unsigned char>(ch);
            if (inString_) {
                if (quotedStringByte(c, decoder_, probe_)) endString();
            } else {
                structureByte(c);
            }
            if (found_) return;
        }
    }
    bool found() const override { return found_; }

  private:
    enum class KeyKind : std::uint8_t { Other, Source, DependencyMap };
    struct Frame {
        bool object;
        bool dependencyMap;  ///< its string values are dependency specifiers
    };
    // Deeper nesting is counted, not kept: no lockfile nests anywhere near this.
    static constexpr std::size_t kMaxDepth = 4096;

    void restart() {
        frames_.clear();
        overflow_ = 0;
        inString_ = false;
        afterColon_ = false;
        lastKey_ = KeyKind::Other;
        decoder_.reset();
    }

    void structureByte(unsigned char c) {
        switch (c) {
            case '"':
                inString_ = true;
                stringIsKey_ = inObject() && !afterColon_;
                probe_.clear();
                decoder_.reset();
                break;
            case ':':
                afterColon_ = true;
                break;
            case ',':
                afterColon_ = false;
                break;
            case '{':
                open(true);
                break;
            case '[':
                open(false);
                break;
            case '}':
            case ']':
                close();
                break;
            default:
                break;
        }
    }

    void open(bool object) {
        const bool dependencyMap = object && inValueSlot() && lastKey_ == KeyKind::DependencyMap;
        if (overflow_ > 0 || frames_.size() >= kMaxDepth) {
            ++overflow_;
        } else {
            frames_.push_back(Frame{object, dependencyMap});
        }
        afterColon_ = false;
        lastKey_ = KeyKind::Other;
    }

    void close() {
        if (overflow_ > 0) {
            --overflow_;
        } else if (!frames_.empty()) {
            frames_.pop_back();
        }
        afterColon_ = false;
        lastKey_ = KeyKind::Other;
    }

    void endString() {
        inString_ = false;
        if (probe_.hasMarker()) found_ = true;
        if (stringIsKey_) {
            lastKey_ = keyKind();
        } else if (inValueSlot() && (lastKey_ == KeyKind::Source || frames_.back().dependencyMap)) {
            found_ = found_ || probe_.startsInsecurely();
        }
    }

    KeyKind keyKind() const {
        for (std::string_view name : {"resolved", "tarball", "version", "from"}) {
            if (probe_.is(name)) return KeyKind::Source;
        }
        for (std::string_view name :
             {"dependencies", "devdependencies", "optionaldependencies", "peerdependencies", "requires"}) {
            if (probe_.is(name)) return KeyKind::DependencyMap;
        }
        return KeyKind::Other;
    }

    bool inObject() const { return overflow_ == 0 && !frames_.empty() && frames_.back().object; }
    bool inValueSlot() const { return inObject() && afterColon_; }

    std::vector<Frame> frames_;
    std::size_t overflow_ = 0;
    bool inString_ = false;
    bool stringIsKey_ = false;
    bool afterColon_ = false;
    KeyKind lastKey_ = KeyKind::Other;
    EscapeDecoder decoder_;
    StringProbe probe_;
    bool found_ = false;
};

// yarn.lock as yarn's classic tokenizer sees it: a quoted string runs to its unescaped
// closing quote and is decoded as JSON; a bare word runs to a blank, a line break, ":" or
// "," (so it never holds a scheme); "#" starting a token comments out the rest of the line.
class YarnClassicScan final : public StreamCheck {
  public:
    void feed(std::string_view piece, bool regionStart) override {
        if (regionStart) in_ = In::Nothing;
        for (const char ch : piece) {
            step(static_cast<unsigned char>(ch));
            if (found_) return;
        }
    }
    bool found() const override { return found_; }

  private:
    enum class In : std::uint8_t { Nothing, Quoted, Bare, Comment };

    void step(unsigned char c) {
        switch (in_) {
            case In::Quoted:
                if (quotedStringByte(c, decoder_, probe_)) {
                    in_ = In::Nothing;
                    found_ = found_ || probe_.namesInsecureSource();
                }
                return;
            case In::Comment:
                if (isLineBreak(c)) in_ = In::Nothing;
                return;
            case In::Bare:
                if (!endsBareWord(c)) return;
                in_ = In::Nothing;
                break;
            case In::Nothing:
                break;
        }
        startToken(c);
    }

    void startToken(unsigned char c) {
        if (c == '"') {
            in_ = In::Quoted;
            probe_.clear();
            decoder_.reset();
        } else if (c == '#') {
            in_ = In::Comment;
        } else if (!endsBareWord(c) && c != '\t') {
            in_ = In::Bare;
        }
    }

    static bool endsBareWord(unsigned char c) { return c == ' ' || isLineBreak(c) || c == ':' || c == ','; }

    In in_ = In::Nothing;
    EscapeDecoder decoder_;
    StringProbe probe_;
    bool found_ = false;
};

// The events of a YAML parse, with enough of the structure kept to tell keys from values
// and to know which key a mapping sits under. Aliases are not followed: what an alias
// stands for was looked at where its anchor was.
class YamlSourceCheck final : public YAML::EventHandler {
  public:
    bool found() const { return found_; }

    void OnDocumentStart(const YAML::Mark&) override { frames_.clear(); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { otherNode(); }
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { otherNode(); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  const std::string& value) override {
        checkScalar(value, anchor);
        if (Frame* map = currentMap()) {
            if (map->expectKey) {
                map->key = value;
            } else {
                map->directory = map->directory || (map->key == "directory" && !value.empty());
                map->typeDirectory = map->typeDirectory || (map->key == "type" && value == "directory");
            }
        }
        nodeDone();
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        open(false);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        open(true);
    }
    void OnMapEnd() override { close(); }

  private:
    struct Frame {
        bool map = false;
        bool expectKey = true;
        std::string key;        ///< the last key read in this mapping
        std::string parentKey;  ///< the key this collection is the value of
        bool directory = false;
        bool typeDirectory = false;
    };

    void checkScalar(const std::string& value, YAML::anchor_t anchor) {
        probe_.clear();
        for (const char c : value) probe_.add(static_cast<unsigned char>(c));
        // A deprecation message may well start with a link; an anchored one may be aliased
        // into a place that is a source, so it is looked at all the same.
        const Frame* map = currentMap();
        const bool prose =
            map != nullptr && !map->expectKey && map->key == "deprecated" && anchor == YAML::NullAnchor;
        if (probe_.hasMarker() || (!prose && probe_.startsInsecurely())) found_ = true;
    }

    void otherNode() {
        if (Frame* map = currentMap(); map != nullptr && map->expectKey) map->key.clear();
        nodeDone();
    }

    void open(bool map) {
        std::string parentKey;
        if (Frame* parent = currentMap()) {
            if (parent->expectKey) {
                parent->key.clear();  // a collection as a key names nothing
            } else {
                parentKey = parent->key;
            }
        }
        Frame frame;
        frame.map = map;
        frame.parentKey = std::move(parentKey);
        frames_.push_back(std::move(frame));
    }

    void close() {
        if (frames_.empty()) return;
        const Frame& done = frames_.back();
        // pnpm's local directory dependencies: `resolution: {directory: ../a, type: directory}`.
        if (done.map && done.directory && (done.parentKey == "resolution" || done.typeDirectory))
            found_ = true;
        frames_.pop_back();
        nodeDone();
    }

    void nodeDone() {
        if (Frame* map = currentMap()) map->expectKey = !map->expectKey;
    }

    Frame* currentMap() { return !frames_.empty() && frames_.back().map ? &frames_.back() : nullptr; }

    std::vector<Frame> frames_;
    StringProbe probe_;
    bool found_ = false;
};

// An input stream over text in memory, without a copy of it.
class ViewBuffer : public std::streambuf {
  public:
    explicit ViewBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }
};

}  // namespace

std::unique_ptr<StreamCheck> sourceTextScan(std::span<const std::string_view> keys,
                                            std::span<const std::string_view> markers) {
    return std::make_unique<SourceTextScan>(keys, markers);
}

std::unique_ptr<StreamCheck> packageLockScan() {
    return std::make_unique<PackageLockScan>();
}

std::unique_ptr<StreamCheck> yarnClassicScan() {
    return std::make_unique<YarnClassicScan>();
}

bool yamlNamesInsecureSource(std::string_view text) {
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    YamlSourceCheck check;
    try {
        YAML::Parser parser(in);
        while (!check.found() && parser.HandleNextDocument(check)) {
        }
    } catch (const std::exception&) {
        // What was read before the error has been checked; the text scans cover the rest.
    }
    return check.found();
}

}  // namespace corvd

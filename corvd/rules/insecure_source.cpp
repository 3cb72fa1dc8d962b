#include "rules/insecure_source.h"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "rules/lockfile_formats.h"
#include "rules/source_text.h"

namespace corvd {

namespace {

constexpr std::array<std::string_view, 2> kLiteralPatterns = {R"("resolved": "http://)",
                                                              R"("resolved": "file://)"};

// A YAML parse holds the whole text and a tree's worth of state: lockfiles beyond this
// are left to the streaming checks, which see every byte up to the cap of `Content`.
constexpr std::size_t kYamlParseLimit = 16u << 20;

// Keeps a small file's content whole for a parser that needs it so. Gives up past its
// limit, and at a hole: the package managers reject the NUL bytes a hole reads as.
class WholeText {
  public:
    explicit WholeText(std::size_t limit) : limit_(limit) {}

    void add(std::string_view piece, bool regionStart) {
        if (!complete_) return;
        if ((regionStart && !text_.empty()) || text_.size() + piece.size() > limit_) {
            complete_ = false;
            std::string().swap(text_);
            return;
        }
        text_.append(piece);
    }
    bool complete() const { return complete_; }
    std::string_view text() const { return text_; }

  private:
    std::size_t limit_;
    std::string text_;
    bool complete_ = true;
};

// Reads the content once, feeding every check (and `whole`, when given). True when a check
// found a source, or when the read was cut short: what was not read may hold one.
bool readWith(const Content& content, std::span<StreamCheck* const> checks, WholeText* whole) {
    bool found = false;
    content.scan([&](std::string_view piece, bool regionStart) {
        for (StreamCheck* check : checks) {
            check->feed(piece, regionStart);
            found = found || check->found();
        }
        if (whole != nullptr) whole->add(piece, regionStart);
        return !found;
    });
    return found || content.cut();
}

// The text search and, for a file small enough, a YAML parse.
bool yamlLockResolvesInsecurely(const Content& content, std::span<const std::string_view> keys,
                                StreamCheck* formatScan) {
    const auto text = sourceTextScan(keys, kInsecureDescriptorMarkers);
    std::vector<StreamCheck*> checks{text.get()};
    if (formatScan != nullptr) checks.push_back(formatScan);
    WholeText whole(kYamlParseLimit);
    if (readWith(content, checks, &whole)) return true;
    return whole.complete() && yamlNamesInsecureSource(whole.text());
}

}  // namespace

bool packageLockResolvesInsecurely(const Content& content) {
    static constexpr std::array<std::string_view, 4> kKeys = {R"("resolved")", R"("tarball")", R"("version")",
                                                              R"("from")"};
    if (content.containsAny(kLiteralPatterns)) return true;
    const auto json = packageLockScan();
    const auto text = sourceTextScan(kKeys, kInsecureDescriptorMarkers);
    const std::array<StreamCheck*, 2> checks = {json.get(), text.get()};
    return readWith(content, checks, nullptr);
}

bool yarnLockResolvesInsecurely(const Content& content) {
    static constexpr std::array<std::string_view, 1> kKeys = {"resolved"};
    if (content.containsAny(kLiteralPatterns)) return true;
    const auto classic = yarnClassicScan();
    return yamlLockResolvesInsecurely(content, kKeys, classic.get());
}

bool pnpmLockResolvesInsecurely(const Content& content) {
    static constexpr std::array<std::string_view, 4> kKeys = {"tarball", "repo", "version", "specifier"};
    if (content.containsAny(kLiteralPatterns)) return true;
    return yamlLockResolvesInsecurely(content, kKeys, nullptr);
}

}  // namespace corvd

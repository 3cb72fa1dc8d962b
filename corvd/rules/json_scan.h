#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvd {

/// Reads JSON the way lenient tools do (VS Code's JSONC, and npm once its parser is past
/// what it understands): comments, trailing commas and stray bytes are passed over,
/// escapes in strings are decoded (a lone surrogate becomes U+FFFD), and the text may
/// arrive in pieces of any size. Calls `onMember` for every object member whose value is
/// a string, with the keys under which its object sits (outermost first, "" for an array
/// element; the outermost object has none), its decoded key and its decoded value. Linear
/// in the input; memory is bounded by `kMaxDepth` and `kMaxText`.
class JsonScanner {
  public:
    /// Returns false to stop the scan.
    using OnMember = std::function<bool(const std::vector<std::string>& parents, std::string_view key,
                                        std::string_view value)>;

    explicit JsonScanner(OnMember onMember) : onMember_(std::move(onMember)) {}

    /// Feeds the next piece; false once `onMember` stopped the scan.
    bool feed(std::string_view piece);

    /// Forgets the pending token: the next piece does not continue this one (a hole in a
    /// sparse file).
    void breakToken();

    /// Containers nested deeper than this are followed by depth alone: their keys are not
    /// reported as parents.
    static constexpr std::size_t kMaxDepth = 64;
    /// Longer strings keep only their first `kMaxText` bytes: no key or value a rule asks
    /// about comes near it.
    static constexpr std::size_t kMaxText = 4096;

  private:
    enum class State { Between, String, Escape, Unicode, Slash, LineComment, BlockComment, BlockStar };
    struct Level {
        bool object = false;
        std::string key;  // of the member being read, in an object
    };

    void finishString();
    void appendCodePoint(char32_t cp);

    OnMember onMember_;
    State state_ = State::Between;
    std::string text_;        // the string being read, decoded
    bool expectKey_ = false;  // the next string in this object is a key
    char32_t unit_ = 0;       // the \u escape being read
    int unitDigits_ = 0;
    char32_t highSurrogate_ = 0;
    std::vector<Level> levels_;
    std::size_t deepLevels_ = 0;  // levels beyond kMaxDepth
    std::vector<std::string> parents_;
    bool stopped_ = false;
};

/// Scans a whole text with a fresh `JsonScanner`.
void scanJson(std::string_view text, const JsonScanner::OnMember& onMember);

}  // namespace corvd

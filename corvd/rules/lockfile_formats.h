#pragma once

// Readers of the npm-family lockfile formats that look only for insecure package sources
// (fetched over plain HTTP or from the local file system). They read what the package
// managers read, escapes decoded, and keep going past whatever they do not understand:
// a file that stops a strict parser early can still be installed from.

#include <memory>
#include <span>
#include <string_view>

namespace corvd {

/// A check that reads a file's bytes in order, piece by piece, as `Content::scan` hands
/// them out, in memory bounded whatever the size of the file.
class StreamCheck {
  public:
    virtual ~StreamCheck() = default;
    /// Takes the next piece of the file. `regionStart` as in `Content::scan`: the bytes on
    /// both sides of a hole are not adjacent.
    virtual void feed(std::string_view piece, bool regionStart) = 0;
    /// Whether an insecure source has been seen so far.
    virtual bool found() const = 0;
};

/// Searches the text, both as written and with its JSON and YAML escapes decoded, for one
/// of `keys` followed by any run of separators (blanks, line breaks, quotes, `:`, `=`, the
/// indicators of YAML block scalars, a YAML tag or anchor, a YAML comment) and then an
/// insecure scheme, or for any of `markers` anywhere. Case is ignored. Keys and markers are
/// lower case, at most 16 bytes, 32 in all, and must outlive the check.
std::unique_ptr<StreamCheck> sourceTextScan(std::span<const std::string_view> keys,
                                            std::span<const std::string_view> markers);

/// Reads a package-lock.json as a tolerant JSON tokenizer: every string is decoded, keys
/// are told from values, and nothing stops the scan. Finds an insecure scheme in the value
/// of a `resolved`, `tarball`, `version` or `from` key or in a dependency specifier (a
/// value in a `dependencies`, `devDependencies`, `optionalDependencies`,
/// `peerDependencies` or `requires` object), and a descriptor marker in any string.
std::unique_ptr<StreamCheck> packageLockScan();

/// Reads a yarn.lock of the classic format as yarn's own tokenizer does (quoted strings
/// with JSON escapes, bare words, comments) and finds any string that starts with an
/// insecure scheme or holds a descriptor marker: `resolved` values, dependency ranges and
/// entry keys alike. The newer format, being YAML, goes through the same tokenizer too.
std::unique_ptr<StreamCheck> yarnClassicScan();

/// Parses `text` as YAML (pnpm-lock.yaml, or a yarn.lock of the newer format) and finds
/// any scalar, key or value, that starts with an insecure scheme or holds a descriptor
/// marker, and any `resolution` that is a local directory. Deprecation messages are
/// prose, not sources. Whatever was seen before a parse error counts; what follows the
/// error is left to the text scans.
bool yamlNamesInsecureSource(std::string_view text);

}  // namespace corvd

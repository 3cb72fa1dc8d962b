#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <vector>
#include <string>
#include <string_view>

namespace corvd::watcher {

/// The content of a changed file, read so that no file can hang or exhaust the daemon:
/// only regular files are read (a symlink to one is followed), opened without blocking,
/// in chunks of bounded size, with the holes of sparse files skipped. Anything else (a
/// FIFO, a device, a directory, a missing file, a lease held by another process) reads as
/// empty content. Not thread-safe; one object per evaluation.
class Content {
public:
    explicit Content(std::string path) : path_(std::move(path)) {}

    /// Calls `consume` with consecutive pieces of the file. `regionStart` is true for the
    /// first piece after a hole (or the first piece of all): bytes on both sides of a hole
    /// are not adjacent in the content. Stops early when `consume` returns false.
    void scan(const std::function<bool(std::string_view piece, bool regionStart)>& consume) const;

    /// True when any of `patterns` (non-empty, without NUL bytes) occurs in the content.
    /// The result equals a search of the whole content held in memory.
    bool containsAny(std::span<const std::string_view> patterns) const;

    /// Chunk size of `scan`.
    static constexpr std::size_t kChunkSize = 1 << 20;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/// A predicate on a file's content.
using ContentPredicate = std::function<bool(const Content&)>;

/// A predicate that holds when the content contains any of `patterns`, which must be
/// string literals (they are kept as views).
ContentPredicate containsAnyOf(std::initializer_list<std::string_view> patterns);

}  // namespace corvd::watcher

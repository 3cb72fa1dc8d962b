#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvd {

/// The content of a changed file, read so that no file can hang or exhaust the daemon:
/// only regular files are read (a symlink to one is followed), opened without blocking,
/// in chunks of bounded size, with the holes of sparse files skipped, at most `kByteCap`
/// bytes and for at most `kTimeBudget`. Anything else (a FIFO, a device, a directory, a
/// missing file, a lease held by another process) reads as empty content. Not
/// thread-safe; one object per evaluation.
class Content {
  public:
    explicit Content(std::string path) : path_(std::move(path)) {}

    /// Calls `consume` with consecutive pieces of the file. `regionStart` is true for the
    /// first piece after a hole (or the first piece of all): bytes on both sides of a hole
    /// are not adjacent in the content. Stops early when `consume` returns false.
    void scan(const std::function<bool(std::string_view piece, bool regionStart)>& consume) const;

    /// True when any of `patterns` (non-empty, without NUL bytes) occurs in the content,
    /// searched in linear time. The result equals a search of the whole content held in
    /// memory, except that a file too large or too slow to read whole counts as holding
    /// them: padding must not hide what follows it, and no honest file of any rule comes
    /// near the cap.
    bool containsAny(std::span<const std::string_view> patterns) const;

    /// Whether the last scan stopped at the byte cap or the time budget.
    bool cut() const { return cut_; }

    /// Chunk size of `scan`.
    static constexpr std::size_t kChunkSize = 1 << 20;
    /// Bytes read from one file at most: four times the largest lockfile of a big monorepo.
    static constexpr std::uint64_t kByteCap = 64ull << 20;
    /// Time spent reading one file at most.
    static constexpr std::chrono::milliseconds kTimeBudget{2000};

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    mutable bool cut_ = false;
};

/// A predicate on a file's content.
using ContentPredicate = std::function<bool(const Content&)>;

/// A predicate that holds when the content contains any of `patterns`, which must be
/// string literals (they are kept as views).
ContentPredicate containsAnyOf(std::initializer_list<std::string_view> patterns);

}  // namespace corvd

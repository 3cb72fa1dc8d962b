#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rules/rule.h"

namespace corvd {

/// Reads the control protocol's lines from a descriptor: a line ends at a line feed, one
/// carriage return before it is dropped, a last line without line feed counts, and a line
/// of more than `kMaxLine` bytes ends the input. Not thread-safe.
class LineReader {
  public:
    static constexpr std::size_t kMaxLine = 65535;

    explicit LineReader(int fd) : fd_(fd) {}

    /// The next line, or nothing at end of input, on a read error or an over-long line.
    std::optional<std::string> next();

  private:
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

/// Takes one complete block of paths (empty: watch nothing). Must return at once: the loop
/// keeps reading while the run watches.
using OnBlock = std::function<void(std::vector<std::string>)>;

/// The control loop: gathers paths into a block and hands it on at every empty line.
/// Returns when the reader has no further line.
void Run(LineReader& reader, const OnBlock& onBlock);

/// The control loop with one `WatchRun` over `rules`: the first block starts it, each
/// further block changes what it watches (roots that stay keep their watches), an empty
/// or invalid block stops it. The current run is left to the process exit.
void Run(LineReader& reader, const RuleTable& rules);

}  // namespace corvd

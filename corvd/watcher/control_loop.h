#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "watcher/rules/rule.h"

namespace corvd::watcher {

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

/// Starts one watch run over a block of paths, to go on until the token fires. Must return
/// at once: the loop keeps reading while the run watches.
using StartRun = std::function<void(std::stop_token, std::vector<std::string>)>;

/// The control loop: gathers paths into a block and, on every empty line, cancels the
/// current watch run and starts one over the block (nothing for an empty block). Returns
/// when the reader has no further line; the current run is left to the process exit.
void Run(LineReader& reader, const StartRun& start);

/// The control loop with `watch` over `rules` on a detached thread per run.
void Run(LineReader& reader, const RuleTable& rules);

}  // namespace corvd::watcher

#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "fswatch/inventory_file.h"

namespace corvd::fswatch {

/// Writes catch-up records on a thread of its own: writing and flushing thousands of them,
/// or one on a file system that stalls, never holds up the watcher. A newer record of a
/// folder replaces one still waiting. Errors are said on standard error.
class StateWriter {
  public:
    StateWriter();
    /// Waits at most `kLongestFinalWait` for what is waiting; a writer stuck on its file
    /// system is left behind, holding nothing of this object.
    ~StateWriter();
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;

    static constexpr std::chrono::seconds kLongestFinalWait{10};

    /// Queues the record of `root` (its entries only) for `file`; any thread.
    void post(std::string file, std::string root, InventoryEntries entries, std::string runToken);

    /// Waits until every queued record is written or `limit` passed; true when written.
    bool flush(std::chrono::milliseconds limit);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace corvd::fswatch

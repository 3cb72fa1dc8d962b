/*
 * Hands records to one background thread, which takes them from a map and saves each with the
 * mutex released, so `post` never waits for a save. `flush` sleeps until the map is empty and no
 * save is under way.
 */
#include "fswatch/state_writer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "fswatch/change_event.h"
#include "fswatch/diagnostics.h"

namespace corvd::fswatch {

struct StateWriter::Shared {
    struct Record {
        std::string root;
        InventoryEntries entries;
        std::string runToken;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::map<std::string, Record> waiting;  // by file
    // A record being saved has already left `waiting`, so an empty map alone does not mean the
    // work is done.
    bool writing = false;
    bool ending = false;
};

StateWriter::StateWriter() : shared_(std::make_shared<Shared>()) {
    // Detached, owning its share: a write stuck on a hung file system cannot keep corvd
    // from ending.
    std::thread([shared = shared_] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return shared->ending || !shared->waiting.empty(); });
            if (shared->waiting.empty()) return;
            // Taking the node out keeps the record untouched while unlocked: a `post` for the same
            // file meanwhile makes a new entry, saved on a later round.
            auto node = shared->waiting.extract(shared->waiting.begin());
            shared->writing = true;
            lock.unlock();
            const Shared::Record& record = node.mapped();
            if (auto error = saveInventory(node.key(), record.root, record.entries, record.runToken))
                logDiagnostic(LogLevel::Warning,
                              "Cannot keep the state of " + quote(record.root) + ": " + *error);
            lock.lock();
            shared->writing = false;
            if (shared->waiting.empty()) shared->idle.notify_all();
        }
    }).detach();
}

StateWriter::~StateWriter() {
    flush(kLongestFinalWait);
    std::lock_guard lock(shared_->mutex);
    // Set after the flush, whether or not it ran out of time. The thread returns only once the map
    // is empty, so records left over are still tried while the process lives.
    shared_->ending = true;
    shared_->wake.notify_all();
}

void StateWriter::post(std::string file, std::string root, InventoryEntries entries, std::string runToken) {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting.insert_or_assign(
        std::move(file), Shared::Record{std::move(root), std::move(entries), std::move(runToken)});
    shared_->wake.notify_all();
}

bool StateWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_for(lock, limit, [&] { return shared_->waiting.empty() && !shared_->writing; });
}

}  // namespace corvd::fswatch

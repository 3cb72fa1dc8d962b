/*
 * Cuts a byte stream into lines, gathers them into blocks and keeps at most one uncancelled run.
 * An empty line fires the previous run's token, then hands the block to the start callback. The
 * rule-table overload supplies a callback that watches on a detached thread.
 */
#include "watcher/control_loop.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "watcher/watch_run.h"

namespace corvd::watcher {

std::optional<std::string> LineReader::next() {
    for (;;) {
        const std::size_t newline = buffer_.find('\n', scanned_);
        if (newline != std::string::npos) {
            // The limit counts a carriage return too: 65535 bytes before the line feed pass, 65536
            // end the input.
            if (newline > kMaxLine) return std::nullopt;
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // The next search resumes here, so a long line arriving in many chunks is not rescanned.
        scanned_ = buffer_.size();
        if (buffer_.size() > kMaxLine) return std::nullopt;
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            if (line.back() == '\r') line.pop_back();
            return line;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            if (n < 0) return std::nullopt;  // a read error ends the input at once
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Run(LineReader& reader, const StartRun& start) {
    std::vector<std::string> pending;
    std::unique_ptr<std::stop_source> current;
    // Paths still pending when the input ends are dropped, since only an empty line starts a run.
    while (auto line = reader.next()) {
        if (!line->empty()) {
            pending.push_back(std::move(*line));
            continue;
        }
        // Cancelling does not wait: the old run may still report what it has queued.
        if (current) current->request_stop();
        current.reset();
        if (!pending.empty()) {
            current = std::make_unique<std::stop_source>();
            start(current->get_token(), std::move(pending));
        }
        pending = {};
    }
}

void Run(LineReader& reader, const RuleTable& rules) {
    Run(reader, [&rules](std::stop_token stop, std::vector<std::string> dirs) {
        // The detached thread holds `rules` by reference, so the table must outlive every run,
        // cancelled ones included.
        std::thread([stop = std::move(stop), dirs = std::move(dirs), &rules] {
            watch(stop, dirs, rules);
        }).detach();
    });
}

}  // namespace corvd::watcher

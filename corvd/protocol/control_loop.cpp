#include "protocol/control_loop.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <variant>
#include <vector>

#include "io.h"
#include "protocol/watch_run.h"

namespace corvd {

namespace {

// Longer than the watcher waits for its records, so that it can say when they are late.
constexpr std::chrono::seconds kFinishLimit{12};

}  // namespace

std::optional<std::string> LineReader::next() {
    for (;;) {
        const std::size_t newline = buffer_.find('\n', scanned_);
        if (newline != std::string::npos) {
            if (newline > kMaxLine) return std::nullopt;
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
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

void Run(LineReader& reader, const OnBlock& onBlock) {
    std::vector<std::string> pending;
    while (auto line = reader.next()) {
        if (!line->empty()) {
            pending.push_back(std::move(*line));
            continue;
        }
        onBlock(std::move(pending));
        pending = {};
    }
}

void Run(LineReader& reader, const RuleTable& rules) {
    std::unique_ptr<WatchRun> current;
    Run(reader, [&](std::vector<std::string> dirs) {
        if (dirs.empty()) {
            current.reset();
            return;
        }
        std::optional<std::string> error;
        if (current) {
            error = current->update(dirs);
            // An invalid block watches nothing, as if the run had been started over.
            if (error) current.reset();
        } else {
            auto started = WatchRun::start(dirs, rules);
            if (auto* failed = std::get_if<std::string>(&started)) {
                error = std::move(*failed);
            } else {
                current = std::move(std::get<std::unique_ptr<WatchRun>>(started));
            }
        }
        // Said at once, without waiting for the watches to be live.
        common::writeAll(STDERR_FILENO, error ? "corvd: error creating watcher: " + *error + "\n"
                                              : watchingMessage(dirs) + "\n");
    });
    // The end of input (Corvane quit): what changed in the last seconds is written into
    // the records before the process ends, so the next run does not report it again. A
    // record that cannot be written in time is said on standard error by the watcher.
    if (current) current->finish(kFinishLimit);
}

}  // namespace corvd

// Lost events: a rescan compares what is there with what the consumer was told.

#include <fcntl.h>

#include <algorithm>

#include "fswatch/diagnostics.h"
#include "fswatch/linux/guarded_io.h"
#include "fswatch/linux/inotify_backend.h"

namespace corvd::fswatch::linux_inotify {

namespace {
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
}  // namespace

void InotifyBackend::reportUnseen(const std::string& root) {
    // Rule-relevant files the consumer was told of and the rescan no longer found: gone
    // while events were lost. Their entries go once the deletion is delivered.
    const auto unlisted = [this](const std::string& path) {
        return std::any_of(rescanUnlisted_.begin(), rescanUnlisted_.end(), [&](const std::string& dir) {
            return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
        });
    };
    for (const std::string& path : inventory_.pathsBelow(root)) {
        if (!rescanSeen_.contains(path) && !unlisted(path)) note(path, bitOf(EventType::Delete), false);
    }
}

void InotifyBackend::requestRescan(const std::string& why, std::chrono::system_clock::time_point since) {
    if (rescans_.request(since, SteadyClock::now())) logDiagnostic(LogLevel::Warning, why);
}

void InotifyBackend::rescan() {
    if (!delivery_->hasRoom()) {
        rescans_.defer(SteadyClock::now() + 50ms);  // let the consumer catch up first
        return;
    }
    rescanSince_ = rescans_.begin();
    rescanning_ = true;
    const auto started = std::chrono::system_clock::now();
    for (NodeId root : std::vector<NodeId>(tree_.roots())) {
        if (tree_.wd(root) < 0) {
            if (anchorOf_.contains(root) && restoreRoot(root)) unanchor(root);
            continue;
        }
        const std::string& path = tree_.name(root);
        common::UniqueFd fd = openOn(fsCalls_, fsCalls_.at(path), AT_FDCWD, path,
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (!fd.valid() && errno == ETIMEDOUT) continue;  // not answering: looked at once it does
        const int wd = fd.valid() ? addWatch(fd.get(), path) : -1;
        if (wd != tree_.wd(root)) {
            loseRoot(root);  // replaced or gone while events were lost
            continue;
        }
        crawl(root, std::move(fd), CrawlMode::ReportChanged);
        reportUnseen(path);
    }
    rescanning_ = false;
    rescanSeen_.clear();
    rescanUnlisted_.clear();
    lastDrained_ = started;
    rescans_.end(SteadyClock::now());
}

}  // namespace corvd::fswatch::linux_inotify

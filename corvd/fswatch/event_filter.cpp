#include "fswatch/event_filter.h"

#include <algorithm>
#include <array>

#include "path_names.h"

namespace corvd::fswatch {

namespace {

using common::baseName;

}  // namespace

// vim checks that it may write a folder by creating "4913" there, and 4913 + 123·k while
// that name is taken.
bool isVimWriteTest(std::string_view name) {
    if (name.empty() || name.size() > 9) return false;
    unsigned long value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 4913 && (value - 4913) % 123 == 0;
}

bool isSystemFile(std::string_view path) {
    if (path.find("/hooks/") != std::string_view::npos || path.find("/.husky/") != std::string_view::npos) {
        return false;
    }
    static constexpr std::array<std::string_view, 6> kPrefixes = {"~",      ".DS_Store", ".localized",
                                                                  ".Trash", ".Trashes",  ".#"};
    static constexpr std::array<std::string_view, 15> kSuffixes = {
        ".tmp",   ".bak",      ".swp",  ".swo",         ".swpx",        ".swx",      "._",     "~",
        ".plist", ".download", ".part", "___jb_tmp___", "___jb_old___", ".kate-swp", ".crswap"};
    const std::string_view name = baseName(path);
    return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](auto p) { return name.starts_with(p); }) ||
           std::any_of(kSuffixes.begin(), kSuffixes.end(), [&](auto s) { return name.ends_with(s); }) ||
           isVimWriteTest(name) || (name.size() > 2 && name.front() == '#' && name.back() == '#');
}

bool Cooldown::admit(const ChangeEvent& event, bool writeClosed) {
    forgetExpired(event.time);
    auto it = last_.find(event.path);
    if (event.types.empty()) {
        // A close alone: it brings forward a second look that is already waiting.
        if (it != last_.end() && it->second.due && writeClosed) schedule(event.path, it->second, event.time);
        return false;
    }
    if (it != last_.end()) {
        Remembered& prior = it->second;
        if (event.time == prior.time || (event.time > prior.time && event.time - prior.time < window_)) {
            for (std::uint32_t code : event.types) {
                if (std::find(prior.types.begin(), prior.types.end(), code) == prior.types.end()) {
                    prior.types.push_back(code);
                }
                prior.merged |= static_cast<EventMask>(1u << code);
            }
            prior.mergedReplaced = prior.mergedReplaced || event.replaced;
            prior.time = event.time;
            // Looked at again when the cooldown of the last delivery ends, or as soon as the
            // writer is done: a truncation's first event showed an empty file.
            schedule(event.path, prior, writeClosed ? event.time : prior.delivered + window_);
            return false;
        }
        // An event older than the remembered one cannot come from the kernel's ordered
        // stream, but a clock step backwards can make it look so: deliver and remember it.
        if (prior.due) due_.erase(prior.dueAt);
        prior = Remembered{event.time, event.types, event.time};
        return true;
    }
    last_.emplace(event.path, Remembered{event.time, event.types, event.time});
    return true;
}

void Cooldown::forget(const std::string& path) {
    const auto it = last_.find(path);
    if (it == last_.end()) return;
    if (it->second.due) due_.erase(it->second.dueAt);
    last_.erase(it);
}

void Cooldown::schedule(const std::string& path, Remembered& entry, Time when) {
    if (entry.due) {
        // Already waiting; an earlier time (a close) brings it forward.
        if (entry.dueAt->first <= when) return;
        due_.erase(entry.dueAt);
    }
    entry.due = true;
    entry.dueAt = due_.emplace(when, path);
}

std::vector<ChangeEvent> Cooldown::takeDue(Time now) {
    std::vector<ChangeEvent> out;
    while (!due_.empty() && due_.begin()->first <= now) {
        const std::string path = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        auto it = last_.find(path);
        if (it == last_.end()) continue;
        Remembered& entry = it->second;
        out.push_back(ChangeEvent{path, orderedTypes(entry.merged), now, true, entry.mergedReplaced});
        entry.due = false;
        entry.merged = 0;
        entry.mergedReplaced = false;
        entry.delivered = now;
    }
    return out;
}

std::optional<Cooldown::Time> Cooldown::nextDue() const {
    if (due_.empty()) return std::nullopt;
    return due_.begin()->first;
}

void Cooldown::forgetExpired(std::chrono::system_clock::time_point now) {
    // An entry whose window has passed behaves exactly like no entry, so dropping it keeps
    // memory bounded by the paths seen within one window. Sweep at most once per window.
    if (now >= lastSweep_ && now - lastSweep_ < std::max(window_, std::chrono::milliseconds(100))) return;
    lastSweep_ = now;
    std::erase_if(last_, [&](const auto& entry) {
        const auto& time = entry.second.time;
        return !entry.second.due && now > time && now - time > window_;
    });
}

}  // namespace corvd::fswatch

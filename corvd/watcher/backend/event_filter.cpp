#include "watcher/backend/event_filter.h"

#include <algorithm>
#include <array>

namespace corvd::watcher {

namespace {

std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace

bool isSystemFile(std::string_view path) {
    static constexpr std::array<std::string_view, 5> kPrefixes = {"~", ".DS_Store", ".localized", ".Trash",
                                                                  ".Trashes"};
    static constexpr std::array<std::string_view, 9> kSuffixes = {".tmp",   ".bak", ".swp",      ".swo", "._",
                                                                  "~",      ".plist", ".download", ".part"};
    const std::string_view name = baseName(path);
    return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](auto p) { return name.starts_with(p); }) ||
           std::any_of(kSuffixes.begin(), kSuffixes.end(), [&](auto s) { return name.ends_with(s); });
}

bool Cooldown::admit(const ChangeEvent& event) {
    forgetExpired(event.time);
    auto it = last_.find(event.path);
    if (it != last_.end()) {
        Remembered& prior = it->second;
        if (event.time == prior.time || (event.time > prior.time && event.time - prior.time < window_)) {
            for (std::uint32_t code : event.types) {
                if (std::find(prior.types.begin(), prior.types.end(), code) == prior.types.end()) {
                    prior.types.push_back(code);
                }
            }
            prior.time = event.time;
            return false;
        }
        // An event older than the remembered one cannot come from the kernel's ordered
        // stream, but a clock step backwards can make it look so: deliver and remember it.
        prior = Remembered{event.time, event.types};
        return true;
    }
    last_.emplace(event.path, Remembered{event.time, event.types});
    return true;
}

void Cooldown::forgetExpired(std::chrono::system_clock::time_point now) {
    // An entry whose window has passed behaves exactly like no entry, so dropping it keeps
    // memory bounded by the paths seen within one window. Sweep at most once per window.
    if (now >= lastSweep_ && now - lastSweep_ < std::max(window_, std::chrono::milliseconds(100))) return;
    lastSweep_ = now;
    std::erase_if(last_, [&](const auto& entry) {
        const auto& time = entry.second.time;
        return now > time && now - time > window_;
    });
}

}  // namespace corvd::watcher

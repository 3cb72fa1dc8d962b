/*
 * Sorts a table's rules once, at construction, by base name, by hidden folder, or into a list
 * asked of every path. A look-up only narrows the choice: a rule's own `matches` still decides,
 * except for names marked `always`. The entries point into the table rather than copying its
 * rules.
 */
#include "rules/relevance.h"

#include <algorithm>

namespace corvd {

namespace {

// The reference lasts only until `list` next grows, so callers use it at once.
RelevanceIndex::Named& entryFor(std::vector<RelevanceIndex::Named>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& n) { return n.name == name; });
    if (it == list.end()) it = list.insert(list.end(), {name, {}});
    return *it;
}

const RelevanceIndex::Named* find(const std::vector<RelevanceIndex::Named>& list, std::string_view name) {
    for (const auto& n : list) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

}  // namespace

RelevanceIndex::RelevanceIndex(const RuleTable& table, const std::vector<std::string>& alsoNamed) {
    const auto named = [this](const std::string& name) -> Named& {
        // The index is the length itself: `.git`, 4 bytes, needs 5 slots.
        if (byLength_.size() <= name.size()) byLength_.resize(name.size() + 1);
        return entryFor(byLength_[name.size()], name);
    };
    for (const std::string& name : alsoNamed) named(name).always = true;
    for (const rule& r : table) {
        // Only hidden folders are looked for on the way.
        const bool hidden = std::all_of(r.folders.begin(), r.folders.end(),
                                        [](const std::string& f) { return f.starts_with('.'); });
        // One folder without a leading dot sends the whole rule here, names included, because
        // `concerns` looks up only dotted folders.
        if ((r.names.empty() && r.folders.empty()) || !hidden) {
            always_.push_back(&r);
            continue;
        }
        for (const std::string& name : r.names) named(name).rules.push_back(&r);
        for (const std::string& folder : r.folders) entryFor(byFolder_, folder).rules.push_back(&r);
    }
}

bool RelevanceIndex::concerns(std::string_view path) const {
    const auto matches = [path](const std::vector<const rule*>& rules) {
        return std::any_of(rules.begin(), rules.end(), [path](const rule* r) { return r->matches(path); });
    };
    const auto anyMatches = [&](const Named* named) {
        return named && (named->always || matches(named->rules));
    };
    if (matches(always_)) return true;
    const std::string_view base = baseName(path);
    // A base name longer than every indexed one has no slot, hence the bounds check.
    if (base.size() < byLength_.size() && anyMatches(find(byLength_[base.size()], base))) return true;
    // The hidden folders on the way, found by their dots: paths hold slashes everywhere and
    // dots rarely.
    for (std::size_t dot = path.find('.', 1); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
        if (path[dot - 1] != '/') continue;
        // In `/a/.vscode/x`, `dot` is 3 and `end` 10, so the 7 bytes `.vscode` are looked up.
        const std::size_t end = path.find('/', dot);
        if (end == std::string_view::npos) break;  // the base name, looked up above
        if (anyMatches(find(byFolder_, path.substr(dot, end - dot)))) return true;
        // Resumes after the slash, skipping further dots inside this folder's name.
        dot = end;
    }
    return false;
}

}  // namespace corvd

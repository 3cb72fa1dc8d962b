/*
 * Compares two file states into event bits and keeps the last known states in a sorted map. As the
 * keys are ordered, everything below a folder is one unbroken range, which two `lower_bound`
 * lookups find without a walk over the rest. Exchanging is three moves, and a move clears its
 * target through `forgetBelow`. The changes made here go through `touch`, which raises the
 * version.
 */
#include "fswatch/inventory.h"

namespace corvd::fswatch {

namespace {

// Keys below `dir` are exactly those from "dir/" up to "dir0": '0' follows '/'.
std::string below(std::string_view dir) {
    // For "/a" the range runs from "/a/" up to "/a0": "/a/x" is inside, while "/a", "/a-b" and
    // "/ab" are not.
    return std::string(dir) + '/';
}
std::string pastBelow(std::string_view dir) {
    return std::string(dir) + '0';
}

}  // namespace

EventMask changeTypes(const std::optional<FileState>& before, const std::optional<FileState>& now) {
    if (!before && !now) return 0;
    if (!before) return bitOf(EventType::Create);
    if (!now) return bitOf(EventType::Delete);
    EventMask types = 0;
    // A chown that moves only the change time gives Chmod alone; if the size differs as well, the
    // result is Chmod and Edit together.
    const bool newOwner = before->owner != now->owner || before->group != now->group;
    if (newOwner) types |= bitOf(EventType::Chmod);
    if (before->isDirectory() && now->isDirectory()) {
        if (before->device != now->device || before->inode != now->inode || before->mode != now->mode)
            types |= bitOf(EventType::Edit);
        return types;
    }
    const bool newTarget = before->targetHash != now->targetHash || before->targetInode != now->targetInode ||
                           before->targetSize != now->targetSize ||
                           before->targetModifiedNs != now->targetModifiedNs ||
                           before->targetChangedNs != now->targetChangedNs;
    // An owner change moves the change time too; only what else moved counts as an edit.
    const bool edited = before->device != now->device || before->inode != now->inode ||
                        before->size != now->size || before->modifiedNs != now->modifiedNs ||
                        before->mode != now->mode || newTarget ||
                        (!newOwner && before->changedNs != now->changedNs);
    // The mode holds the file type, so a file replaced by a directory of the same name is an Edit,
    // not a Delete and a Create.
    if (edited) types |= bitOf(EventType::Edit);
    return types;
}

std::optional<FileState> Inventory::find(const std::string& path) const {
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

void Inventory::forgetBelow(std::string_view dir) {
    touch(dir);
    files_.erase(files_.lower_bound(below(dir)), files_.lower_bound(pastBelow(dir)));
    // The folder's own key sorts before "dir/", outside the range just erased.
    if (const auto it = files_.find(dir); it != files_.end()) files_.erase(it);
}

void Inventory::moveBelow(std::string_view from, std::string_view to) {
    if (from == to) return;
    touch(from);
    touch(to);
    // Copied out first, since the target is cleared before the insertion, which would otherwise
    // lose the moved entries. The entry of `from` itself is not among them.
    std::vector<std::pair<std::string, FileState>> moved;
    const auto first = files_.lower_bound(below(from));
    const auto last = files_.lower_bound(pastBelow(from));
    for (auto it = first; it != last; ++it)
        moved.emplace_back(std::string(to) + it->first.substr(from.size()), it->second);
    // From "/a" to "/x", "/a/c/f" has become "/x" plus "/c/f" by now.
    files_.erase(first, last);
    // Whatever stood below the target was replaced.
    forgetBelow(to);
    for (auto& [path, state] : moved) files_.emplace(std::move(path), state);
}

void Inventory::exchangeBelow(std::string_view a, std::string_view b) {
    // Parked under a name no absolute path can have.
    const std::string parked = "\x01exchange";
    // Each move wipes what its target held, so `a` must be parked before `b` takes its place.
    moveBelow(a, parked);
    moveBelow(b, a);
    moveBelow(parked, b);
}

bool Inventory::hasBelow(std::string_view dir) const {
    return files_.lower_bound(below(dir)) != files_.lower_bound(pastBelow(dir));
}

std::vector<std::string> Inventory::pathsBelow(std::string_view dir) const {
    // Copies, so the caller may change the inventory while going through them.
    std::vector<std::string> paths;
    for (auto it = files_.lower_bound(below(dir)), last = files_.lower_bound(pastBelow(dir)); it != last;
         ++it)
        paths.push_back(it->first);
    return paths;
}

}  // namespace corvd::fswatch

/*
 * Checks how two recorded states of a path become a mask of change types, and how the inventory
 * handles whole directories. The first test is a table: small builders make a file, a folder or a
 * link, and each row changes just the fields that matter. The second runs one inventory through
 * move, exchange and forget in turn, so each step starts from what the last one left.
 */
#include "fswatch/inventory.h"

#include <gtest/gtest.h>

namespace corvd::fswatch {
namespace {

// Joins the types into one mask; an empty list gives 0, meaning no change.
EventMask types(std::initializer_list<EventType> list) {
    EventMask mask = 0;
    for (EventType t : list) mask |= bitOf(t);
    return mask;
}

struct ChangeCase {
    const char* name;
    // An empty optional means that nothing was at the path at that time.
    std::optional<FileState> before;
    std::optional<FileState> now;
    EventMask expected;
};

// A regular file of size 10 with both times at 1000; the rows below depend on these values to make
// a difference.
FileState base() {
    return FileState{1, 100, 10, 1000, 1000, 0100644, 1000, 1000};
}
// Changes a fresh copy, so rows can't affect each other.
FileState with(auto change) {
    FileState s = base();
    change(s);
    return s;
}
FileState with(FileState s, auto change) {
    change(s);
    return s;
}
// Only the mode differs from the base file; its type bits are what mark a directory.
FileState folder() {
    return with([](FileState& s) { s.mode = 040755; });
}
// A link carries facts about its target beside its own, so a rewritten target shows even when the
// link itself is untouched.
FileState link() {
    return with([](FileState& s) {
        s.mode = 0120777;
        s.targetHash = 5;
        s.targetInode = 50;
        s.targetSize = 10;
        s.targetModifiedNs = s.targetChangedNs = 1000;
    });
}

TEST(InventoryTest, ChangeTypesTellWhatHappened) {
    const std::vector<ChangeCase> cases = {
        {"unchanged", base(), base(), 0},
        {"neither", std::nullopt, std::nullopt, 0},
        {"new file", std::nullopt, base(), types({EventType::Create})},
        {"gone", base(), std::nullopt, types({EventType::Delete})},
        {"rewritten", base(), with([](FileState& s) {
             s.size = 11;
             s.modifiedNs = s.changedNs = 2000;
         }),
         types({EventType::Edit})},
        {"same size, new time", base(), with([](FileState& s) { s.modifiedNs = s.changedNs = 2000; }),
         types({EventType::Edit})},
        {"replaced by rename", base(), with([](FileState& s) { s.inode = 101; }), types({EventType::Edit})},
        {"new owner only", base(), with([](FileState& s) {
             // Changing an owner also moves the change time, so that time must not add an Edit
             // here: 1000 to 2000 together with owner 1000 to 0 is Chmod alone.
             s.owner = 0;
             s.changedNs = 2000;
         }),
         types({EventType::Chmod})},
        {"new group only", base(), with([](FileState& s) {
             s.group = 0;
             s.changedNs = 2000;
         }),
         types({EventType::Chmod})},
        {"new owner and content", base(), with([](FileState& s) {
             // The size going from 10 to 1 is what adds Edit, as the modification time stays the
             // same.
             s.owner = 0;
             s.size = 1;
             s.changedNs = 2000;
         }),
         types({EventType::Chmod, EventType::Edit})},
        {"mode", base(), with([](FileState& s) {
             // Permission bits count as Edit; Chmod is kept for owner and group.
             s.mode = 0100755;
             s.changedNs = 2000;
         }),
         types({EventType::Edit})},
        {"attributes only (change time)", base(), with([](FileState& s) { s.changedNs = 2000; }),
         types({EventType::Edit})},
        // A folder's times and size move with every file made inside it.
        {"folder with a new file inside", folder(),
         with(folder(),
              [](FileState& s) {
                  // All three values differ, yet the result is 0, or each file made in a folder
                  // would report the folder too.
                  s.size = 4096 * 2;
                  s.modifiedNs = s.changedNs = 2000;
              }),
         0},
        {"folder replaced", folder(), with(folder(), [](FileState& s) { s.inode = 7; }),
         types({EventType::Edit})},
        {"folder replaced by a link", folder(), with(link(), [](FileState& s) { s.inode = 7; }),
         types({EventType::Edit})},
        {"link pointed elsewhere", link(), with(link(), [](FileState& s) { s.targetHash = 99; }),
         types({EventType::Edit})},
        {"linked script rewritten", link(),
         with(link(),
              [](FileState& s) {
                  s.targetSize = 12;
                  s.targetModifiedNs = s.targetChangedNs = 3000;
              }),
         types({EventType::Edit})},
        {"linked script made", link(), with(link(), [](FileState& s) { s.targetInode = 77; }),
         types({EventType::Edit})},
    };
    for (const ChangeCase& c : cases) EXPECT_EQ(changeTypes(c.before, c.now), c.expected) << c.name;
}

TEST(InventoryTest, DirectoriesMoveAndGoWithEverythingBelowThem) {
    Inventory inventory;
    for (const char* path :
         {"/r/a/CLAUDE.md", "/r/a/.git/hooks/pre-commit", "/r/a-b/CLAUDE.md", "/r/ab/x", "/r/b/CLAUDE.md"})
        inventory.record(path, base());

    // In byte order '-' comes before '/', so /r/a-b sorts between /r/a and /r/a/. The match has to
    // include the slash.
    EXPECT_EQ(inventory.pathsBelow("/r/a"),
              (std::vector<std::string>{"/r/a/.git/hooks/pre-commit", "/r/a/CLAUDE.md"}));

    inventory.moveBelow("/r/a", "/r/moved");
    EXPECT_FALSE(inventory.find("/r/a/CLAUDE.md"));
    EXPECT_TRUE(inventory.find("/r/moved/.git/hooks/pre-commit"));
    EXPECT_TRUE(inventory.find("/r/a-b/CLAUDE.md"));  // a sibling sharing the name's start stays

    // The sides differ in size, two entries against one, so both must be lifted out before either
    // is put back under its new name.
    inventory.exchangeBelow("/r/moved", "/r/b");
    EXPECT_EQ(inventory.pathsBelow("/r/b"),
              (std::vector<std::string>{"/r/b/.git/hooks/pre-commit", "/r/b/CLAUDE.md"}));
    EXPECT_EQ(inventory.pathsBelow("/r/moved"), (std::vector<std::string>{"/r/moved/CLAUDE.md"}));

    inventory.forgetBelow("/r/b");
    EXPECT_TRUE(inventory.pathsBelow("/r/b").empty());
    // Five entries were recorded; moving and exchanging keep the number, and forgetting /r/b drops
    // two.
    EXPECT_EQ(inventory.size(), 3u);  // a-b, ab and moved
    EXPECT_TRUE(inventory.find("/r/ab/x"));
}

}  // namespace
}  // namespace corvd::fswatch

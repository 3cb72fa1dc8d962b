/*
 * Checks the two ways an event can be held back: isSystemFile judges a path by its last name, and
 * Cooldown lets the first event for a path through and merges those that follow closely. Merged
 * writes are not lost, since the cooldown later gives out one trailing event for the path. Times
 * are made up from a fixed base, so no test sleeps.
 */
#include "fswatch/event_filter.h"

#include <gtest/gtest.h>

namespace corvd::fswatch {
namespace {

using namespace std::chrono_literals;

TEST(SystemFileTest, PassesOverScratchAndSystemNames) {
    // Endings such as .bak, .tmp or ~ normally mark scratch files, but below a hooks folder or
    // .husky they don't count. Vim starts its trial name at 4913 and adds 123 while the name is
    // taken, which gives 5036, whereas 4914 is an ordinary name.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/r/.git/hooks/pre-commit", false},
        {"/r/.git/hooks/pre-commit.bak", false},  // tools below hooks folders run any name
        {"/r/.claude/hooks/x.tmp", false},
        {"/r/.git/hooks/~x", false},
        {"/r/.husky/pre-commit~", false},
        {"/r/.vscode/tasks.json.bak", true},
        {"/r/4913", true},  // vim's test that it may write the folder
        {"/r/5036", true},
        {"/r/4914", false},
        {"/r/.x.swpx", true},
        {"/r/.#CLAUDE.md", true},
        {"/r/#CLAUDE.md#", true},
        {"/r/CLAUDE.md___jb_tmp___", true},
        {"/r/~lock.docx", true},
        {"/r/.DS_Store", true},
        {"/r/.localized", true},
        {"/r/.Trashes", true},
        {"/r/.Trash-1000", true},
        {"/r/x.tmp", true},
        {"/r/.x.swp", true},
        {"/r/.x.swo", true},
        {"/r/odd._", true},
        {"/r/backup~", true},
        {"/r/com.apple.plist", true},
        {"/r/file.download", true},
        {"/r/file.part", true},
        {"/r/x.tmp/inner", false},  // only the base name counts
        {"/r/CLAUDE.md", false},
        {"/r/tmp", false},
        {"/r/hooks.tmp/", true},  // trailing slashes are not part of the base name
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(isSystemFile(path), expected) << path;
}

// Only the distance between times matters to the cooldown; the 10 s base just keeps them clear of
// zero. Type 3 is Edit.
ChangeEvent at(std::string path, std::chrono::milliseconds offset, std::vector<std::uint32_t> types = {3}) {
    return ChangeEvent{std::move(path), std::move(types),
                       std::chrono::system_clock::time_point(10s + offset)};
}

// Each merged event moves the window along: 300 is measured from 150, not from 0, and is merged,
// while 501 is 201 ms after 300 and goes through.
TEST(CooldownTest, MergesEventsWithinTheWindowAndDeliversLaterOnes) {
    Cooldown cooldown(200ms);
    EXPECT_TRUE(cooldown.admit(at("/a", 0ms, {1, 3})));
    EXPECT_FALSE(cooldown.admit(at("/a", 0ms)));    // same time
    EXPECT_FALSE(cooldown.admit(at("/a", 150ms)));  // within the window
    EXPECT_FALSE(cooldown.admit(at("/a", 300ms)));  // within the window of the merged time
    EXPECT_TRUE(cooldown.admit(at("/a", 501ms)));   // quiet for longer than the window
    EXPECT_TRUE(cooldown.admit(at("/b", 501ms)));   // other paths are independent
}

TEST(CooldownTest, BurstWithShortGapsYieldsOnlyItsFirstEvent) {
    Cooldown cooldown(200ms);
    int delivered = 0;
    // The last event comes 7350 ms after the first, yet no gap exceeds 150 ms, so the path is not
    // quiet long enough for a second delivery. admit's bool adds 0 or 1.
    for (int i = 0; i < 50; ++i) delivered += cooldown.admit(at("/a", std::chrono::milliseconds(i * 150)));
    EXPECT_EQ(delivered, 1);
}

// Even with no window, events that carry the same time count as one; a single millisecond more
// separates them.
TEST(CooldownTest, ZeroWindowStillMergesEventsOfTheSameTime) {
    Cooldown cooldown(0ms);
    EXPECT_TRUE(cooldown.admit(at("/a", 0ms)));
    EXPECT_FALSE(cooldown.admit(at("/a", 0ms)));
    EXPECT_TRUE(cooldown.admit(at("/a", 1ms)));
}

TEST(CooldownTest, ForgetsPathsWhoseWindowHasPassed) {
    Cooldown cooldown(200ms);
    for (int i = 0; i < 1000; ++i) cooldown.admit(at("/f" + std::to_string(i), 0ms));
    EXPECT_EQ(cooldown.remembered(), 1000u);
    // One later event is enough to clear out the thousand old paths, so the memory doesn't grow
    // with each file ever seen.
    cooldown.admit(at("/later", 5000ms));
    EXPECT_EQ(cooldown.remembered(), 1u);
}

}  // namespace
}  // namespace corvd::fswatch

namespace corvd::fswatch {
namespace {

using namespace std::chrono_literals;

// Uses the same base as at(), so subtracting when(0ms) from an event's time gives its offset back.
std::chrono::system_clock::time_point when(std::chrono::milliseconds offset) {
    return std::chrono::system_clock::time_point(10s + offset);
}

// Feeds events (path, offset, closed) and asks for due trailing events at `until`.
struct TrailingCase {
    std::string name;
    // Offsets are in milliseconds and must not decrease, because the loop below plays them in
    // order as the passing of time.
    std::vector<std::tuple<std::string, int, bool>> events;
    int until;
    std::vector<std::pair<std::string, int>> expected;  // trailing events: path, time offset
};

TEST(CooldownTrailingTest, MergedPathsAreLookedAtAgainOnceTheirWriteIsOver) {
    // The trailing event is due 200 ms after the delivery, and further merges don't postpone it:
    // with merges up to 60 it still comes at 200. A close by the writer brings it forward to the
    // moment of closing, 30. /a is due at 200 and /b at 210, though /b was merged first. A path
    // with nothing merged gets no trailing event.
    const std::vector<TrailingCase> cases = {
        {"lone event: nothing more", {{"/a", 0, false}}, 1000, {}},
        {"merged write: one cooldown after the delivery",
         {{"/a", 0, false}, {"/a", 30, false}},
         1000,
         {{"/a", 200}}},
        {"not yet due", {{"/a", 0, false}, {"/a", 30, false}}, 150, {}},
        {"closed by its writer: at once", {{"/a", 0, false}, {"/a", 30, true}}, 40, {{"/a", 30}}},
        {"closed with its only event: nothing more", {{"/a", 0, true}}, 1000, {}},
        {"many merges: one trailing event",
         {{"/a", 0, false}, {"/a", 20, false}, {"/a", 40, false}, {"/a", 60, false}},
         1000,
         {{"/a", 200}}},
        {"two paths in due order",
         {{"/a", 0, false}, {"/b", 10, false}, {"/b", 20, false}, {"/a", 30, false}},
         1000,
         {{"/a", 200}, {"/b", 210}}},
        {"delivered again after the window: the trailing event came first",
         {{"/a", 0, false}, {"/a", 30, false}, {"/a", 500, false}},
         1000,
         {{"/a", 200}}},
    };
    for (const auto& c : cases) {
        Cooldown cooldown(200ms);
        std::vector<std::pair<std::string, int>> got;
        // Ask as the watcher loop does: at every due time up to `until`, and at the end.
        const auto collect = [&](std::chrono::system_clock::time_point now) {
            // Ends when nothing is waiting or the next event lies after `now`. Each round takes
            // out what is due, so nextDue moves on.
            while (const auto due = cooldown.nextDue()) {
                if (*due > now) break;
                for (const ChangeEvent& e : cooldown.takeDue(*due)) {
                    EXPECT_TRUE(e.trailing) << c.name;
                    EXPECT_EQ(e.types, std::vector<std::uint32_t>{3}) << c.name;
                    got.emplace_back(e.path, static_cast<int>((e.time - when(0ms)) / 1ms));
                }
            }
        };
        for (const auto& [path, offset, closed] : c.events) {
            // Whatever fell due before this event has to come out first. In the last case the
            // trailing event at 200 is taken before the write at 500, which then starts afresh.
            collect(when(std::chrono::milliseconds(offset)));
            cooldown.admit(ChangeEvent{path, {3}, when(std::chrono::milliseconds(offset))}, false);
            // A close is a second call at the same time, with no types and the flag set, after the
            // write it ends.
            if (closed) cooldown.admit(ChangeEvent{path, {}, when(std::chrono::milliseconds(offset))}, true);
        }
        collect(when(std::chrono::milliseconds(c.until)));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvd::fswatch

/*
 * Checks the two filters that thin out file events: one by name, which passes over scratch and
 * system files, and one by time, which merges repeated events for a path. The time tests put
 * made-up event times into Cooldown, so they run without waiting.
 */
#include "watcher/backend/event_filter.h"

#include <gtest/gtest.h>

namespace corvd::watcher {
namespace {

using namespace std::chrono_literals;

// An ending needs its dot, so a file called tmp is kept while x.tmp is passed over.
TEST(SystemFileTest, PassesOverScratchAndSystemNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/r/.git/hooks/pre-commit", false},
        {"/r/.git/hooks/pre-commit.bak", true},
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
        {"/r/hooks.tmp/", true},    // trailing slashes are not part of the base name
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(isSystemFile(path), expected) << path;
}

// Builds an event at a fixed base time plus the offset, so the gap between two events is the
// difference of their offsets.
ChangeEvent at(std::string path, std::chrono::milliseconds offset, std::vector<std::uint32_t> types = {3}) {
    return ChangeEvent{std::move(path), std::move(types), std::chrono::system_clock::time_point(10s + offset)};
}

// A merged event moves the window on: 300 ms is within 200 ms of the merged event at 150 ms, and
// 501 ms is 201 ms after the one at 300 ms.
TEST(CooldownTest, MergesEventsWithinTheWindowAndDeliversLaterOnes) {
    Cooldown cooldown(200ms);
    EXPECT_TRUE(cooldown.admit(at("/a", 0ms, {1, 3})));
    EXPECT_FALSE(cooldown.admit(at("/a", 0ms)));     // same time
    EXPECT_FALSE(cooldown.admit(at("/a", 150ms)));   // within the window
    EXPECT_FALSE(cooldown.admit(at("/a", 300ms)));   // within the window of the merged time
    EXPECT_TRUE(cooldown.admit(at("/a", 501ms)));    // quiet for longer than the window
    EXPECT_TRUE(cooldown.admit(at("/b", 501ms)));    // other paths are independent
}

// A window counted from the last delivered event would let every second event through, 25 in place
// of 1.
TEST(CooldownTest, BurstWithShortGapsYieldsOnlyItsFirstEvent) {
    Cooldown cooldown(200ms);
    int delivered = 0;
    for (int i = 0; i < 50; ++i) delivered += cooldown.admit(at("/a", std::chrono::milliseconds(i * 150)));
    EXPECT_EQ(delivered, 1);
}

TEST(CooldownTest, ZeroWindowStillMergesEventsOfTheSameTime) {
    Cooldown cooldown(0ms);
    EXPECT_TRUE(cooldown.admit(at("/a", 0ms)));
    EXPECT_FALSE(cooldown.admit(at("/a", 0ms)));
    EXPECT_TRUE(cooldown.admit(at("/a", 1ms)));
}

// One later event clears the expired entries, which keeps the memory from growing with every path
// ever seen.
TEST(CooldownTest, ForgetsPathsWhoseWindowHasPassed) {
    Cooldown cooldown(200ms);
    for (int i = 0; i < 1000; ++i) cooldown.admit(at("/f" + std::to_string(i), 0ms));
    EXPECT_EQ(cooldown.remembered(), 1000u);
    cooldown.admit(at("/later", 5000ms));
    EXPECT_EQ(cooldown.remembered(), 1u);
}

}  // namespace
}  // namespace corvd::watcher

/*
 * Writes inventories to a state file and reads them back, then damages a good file in many ways to
 * pin what loading must refuse. A load gives either entries, or no entries with a problem text, or
 * neither when there is no file. A refused file is moved aside, after which the same path counts
 * as a first run again. The last test covers where the state folder lies.
 */
#include "fswatch/inventory_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "temp_dir.h"

namespace corvd::fswatch {
namespace {

namespace fs = std::filesystem;
using corvtest::TempDir;
using corvtest::writeFile;

// Binary mode keeps each byte as written, which matters because the damage cases cut and replace
// at exact offsets.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Derives most fields from n by different factors, so that entries or fields swapped in the file
// show up: state(2) has times of 20 and 40.
FileState state(std::int64_t n) {
    FileState s{1, static_cast<std::uint64_t>(n), n, n * 10, n * 20, 0100644, 1000, 1000};
    // The negative number wraps to a large unsigned one; for n = 1 it is 2^64 - 1, which a signed
    // or narrower field could not carry.
    s.targetHash = static_cast<std::uint64_t>(-n);  // the full 64 bits survive
    return s;
}

TEST(InventoryFileTest, KeepsEveryEntryBelowTheRootAndNothingElse) {
    TempDir dir;
    const std::string root = "/w/proj";
    InventoryEntries entries = {
        {"/w/proj/.git/hooks/pre-commit", state(1)},
        {"/w/proj/odd\tname\nwith\\breaks/CLAUDE.md", state(2)},
        {"/w/proj/ünïcode/AGENTS.md", state(3)},
        {"/w/project/CLAUDE.md", state(4)},  // a sibling that shares the prefix
        {"/w/other/CLAUDE.md", state(5)},
    };
    // A folder that does not exist yet is made, private to its owner.
    const std::string file = stateFileFor(dir / "state/corvane", root);
    // The result is false on success, hence the inverted assertion.
    ASSERT_FALSE(saveInventory(file, root, entries));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "state/corvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const LoadedInventory loaded = loadInventory(file, root);
    ASSERT_TRUE(loaded.entries) << loaded.problem;
    EXPECT_TRUE(loaded.problem.empty());
    // Saved without a token, the run line reads "run -" and comes back as an empty string.
    EXPECT_EQ(loaded.runToken, "");
    // The run that wrote it, when it has a token.
    ASSERT_FALSE(saveInventory(file, root, entries, "0123abcd"));
    EXPECT_EQ(loadInventory(file, root).runToken, "0123abcd");
    InventoryEntries expected = entries;
    expected.erase("/w/project/CLAUDE.md");
    expected.erase("/w/other/CLAUDE.md");
    EXPECT_EQ(*loaded.entries, expected);
    // One file per root, named the same way every time.
    EXPECT_EQ(stateFileFor(dir / "state/corvane", root), file);
    EXPECT_NE(stateFileFor(dir / "state/corvane", "/w/project"), file);
    // The name earlier versions gave it (FNV-1a of the path), or their records go unfound.
    EXPECT_EQ(stateFileFor("/s", "/w/proj"), "/s/inventory-dbdce1c433ba3cd7");
}

TEST(InventoryFileTest, NoFileIsAFirstRunAndAnUnusableOneSaysWhy) {
    TempDir dir;
    const std::string root = "/w/proj";
    const std::string file = dir / "inventory";
    EXPECT_FALSE(loadInventory(file, root).entries);
    EXPECT_TRUE(loadInventory(file, root).problem.empty());

    ASSERT_FALSE(saveInventory(file, root, {{"/w/proj/.envrc", state(1)}, {"/w/proj/CLAUDE.md", state(2)}}));
    // The cases below patch this text, so they depend on its layout: a format line, the folder, a
    // run line, tab-separated entries and a last line that starts with "end" and the count.
    const std::string good = readAll(file);
    struct Case {
        std::string name;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases = {
        {"cut short", [&] { writeFile(file, good.substr(0, good.size() - 9)); }},
        {"no end line", [&] { writeFile(file, good.substr(0, good.find("end "))); }},
        {"an entry too many", [&] { writeFile(file, good.substr(0, good.find("end ")) + "end 1\n"); }},
        {"another format",
         [&] { writeFile(file, "corvane-inventory 9\n" + good.substr(good.find('\n') + 1)); }},
        {"an entry edited by hand",
         [&] {
             std::string text = good;
             // The text stays well formed with the right count, so loading has to notice more than
             // broken syntax.
             text.replace(text.find("\t1\t"), 3, "\t7\t");
             writeFile(file, text);
         }},
        {"an entry added by hand, counted",
         [&] {
             // A copy of the first entry under another name, and the count raised to match.
             const std::size_t first = good.find("/w/proj/.envrc");
             const std::string entry = good.substr(first, good.find('\n', first) + 1 - first);
             const std::size_t end = good.find("end 2 ");
             // The entry's 14-character path is swapped for /w/proj/x while its other fields stay.
             // Skipping six characters drops "end 2 " and keeps the rest of the last line as it
             // was.
             writeFile(file, good.substr(0, end) + "/w/proj/x" + entry.substr(14) + "end 3 " +
                                 good.substr(end + 6));
         }},
        {"a run token that is not one",
         [&] {
             std::string text = good;
             // A space inside the token makes it invalid.
             text.replace(text.find("run -\n"), 6, "run a b\n");
             writeFile(file, text);
         }},
        {"a path spelled another way",
         [&] {
             std::string text = good;
             // Both spellings have 14 characters. The new one still lies below the folder but is
             // not in its cleaned form.
             text.replace(text.find("/w/proj/.envrc"), 14, "/w/proj/./envr");
             writeFile(file, text);
         }},
        {"another folder's",
         [&] {
             std::string text = good;
             // The newline in the pattern makes it match the folder's own line and not the start
             // of an entry's path.
             text.replace(text.find("/w/proj\n"), 8, "/w/else\n");
             writeFile(file, text);
         }},
        {"a number that is not one",
         [&] {
             std::string text = good;
             text.replace(text.find("\t1\t"), 3, "\tx\t");
             writeFile(file, text);
         }},
        {"an entry outside the folder",
         [&] {
             std::string text = good;
             // Padded with three spaces to the 14 characters it replaces.
             text.replace(text.find("/w/proj/.envrc"), 14, "/etc/passwd   ");
             writeFile(file, text);
         }},
        {"a link to a good file",
         [&] {
             writeFile(dir / "elsewhere", good);
             fs::remove(file);
             // The contents are good here, so the link itself is the only ground for refusal.
             fs::create_symlink(dir / "elsewhere", file);
         }},
        {"garbage", [&] { writeFile(file, std::string("\0\xff\n", 3)); }},
    };
    for (const Case& c : cases) {
        fs::remove(file);
        c.spoil();
        const LoadedInventory loaded = loadInventory(file, root);
        EXPECT_FALSE(loaded.entries) << c.name;
        EXPECT_FALSE(loaded.problem.empty()) << c.name;
        // Set aside, so that the next run starts afresh and the evidence is kept.
        const std::string aside = setAside(file);
        // The cases share one target name, so setting a file aside must also work when an earlier
        // .damaged file exists.
        EXPECT_EQ(aside, file + ".damaged") << c.name;
        // symlink_status looks at the name itself, so a link left behind would be found even if
        // its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.name;
        EXPECT_FALSE(loadInventory(file, root).entries) << c.name;
        EXPECT_TRUE(loadInventory(file, root).problem.empty()) << c.name;
    }
}

TEST(InventoryFileTest, StateFolderFollowsXdgStateHomeThenHome) {
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied at once, because setenv may invalidate the pointers that getenv returned.
    const std::string keptState = savedState ? savedState : "";
    const std::string keptHome = savedHome ? savedHome : "";
    ::setenv("XDG_STATE_HOME", "/s", 1);
    ::setenv("HOME", "/h", 1);
    EXPECT_EQ(defaultStateDirectory(), "/s/corvane");
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(defaultStateDirectory(), "/h/.local/state/corvane");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(defaultStateDirectory(), "/h/.local/state/corvane");
    ::unsetenv("HOME");
    // With neither variable set there is no folder to offer, and the result is empty rather than a
    // relative path.
    EXPECT_EQ(defaultStateDirectory(), "");
    // Both variables are unset by now, so one that was missing at the start stays missing.
    if (savedState) ::setenv("XDG_STATE_HOME", keptState.c_str(), 1);
    if (savedHome) ::setenv("HOME", keptHome.c_str(), 1);
}

}  // namespace
}  // namespace corvd::fswatch

// The watcher against real directories and real inotify. Every wait has a deadline; to
// prove that something was NOT reported, a marker file is written afterwards and its event
// awaited, so everything caused before it has been delivered by then.

#include "fswatch/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "temp_dir.h"
#include "watch_harness.h"

namespace corvd::fswatch {
namespace {

namespace fs = std::filesystem;
using corvtest::SeenEvent;
using corvtest::TempDir;
using corvtest::WatchHarness;
using corvtest::writeFile;
using namespace std::chrono_literals;

// The result is compared with SeenEvent::types by vector equality, so the order of the names
// counts as well: {"Create", "Edit"} does not equal {"Edit", "Create"}.
std::vector<std::string> types(std::initializer_list<const char*> names) {
    return {names.begin(), names.end()};
}

// Deliveries below `prefix`, not counting the second looks that follow merged writes.
std::size_t countUnder(const std::vector<SeenEvent>& events, const std::string& prefix) {
    // The prefix is compared as plain text, not by path component. Callers pass "/a/" with its
    // slash to count only what lies inside a folder and leave out reports of "/a" itself, or a
    // file's full path to count that file.
    return std::count_if(events.begin(), events.end(),
                         [&](const SeenEvent& e) { return !e.trailing && e.path.starts_with(prefix); });
}

// Watches held by this process's inotify descriptors, as the kernel lists them.
std::size_t inotifyWatchCount() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        // Each such line in a descriptor's fdinfo is one watch, and the comparison adds 0 or 1.
        // The sum runs over the whole process, so an exact count is only meaningful while a single
        // watcher is alive.
        for (std::string line; std::getline(info, line);) count += line.starts_with("inotify wd:");
    }
    return count;
}

// Markdown files stand for the files a rule is about.
void markdownIsRelevant(corvd::fswatch::Config& config) {
    // Tests that use this predicate name their marker "marker.md", so that the marker is itself a
    // relevant file. Polling would not compare a plain "marker".
    config.relevant = [](std::string_view path) { return path.ends_with(".md"); };
}

// File times tick coarsely: a file written in the same tick as the start counts as changed
// since the start. Files meant to be older than the watcher wait out a few ticks.
void letFileTimesTick() {
    std::this_thread::sleep_for(50ms);
}

// How the watcher learns of changes: the kernel's events, or looking at an interval (as it
// does on network file systems), forced here onto a local folder.
enum class Learns { FromEvents, ByPolling };

// The returned text becomes the last part of the test's name, as in
// Backends/WatcherTest.DeepNewTreeReportsItsFile/ByPolling, so it has to be unique per value and
// made of letters, digits or underscores.
std::string learnsName(const ::testing::TestParamInfo<Learns>& info) {
    return info.param == Learns::FromEvents ? "FromEvents" : "ByPolling";
}

// Deliberately not derived from ::testing::Test: both users bring their own gtest base, and
// TestWithParam already contains Test, so a second one here would make the base ambiguous.
class WatcherFixture {
  protected:
    // Has to stay the first member: root_ and outside_ are built from its path, and members are
    // initialised in the order of declaration.
    TempDir dir_;
    std::string root_ = dir_.path().string() + "/root";
    // A sibling of root_ in the same temporary directory, so a tree can be renamed in or out of
    // the watched folder without crossing a file system, where rename would fail.
    std::string outside_ = dir_.path().string() + "/outside";
    void makeFolders() {
        fs::create_directory(root_);
        fs::create_directory(outside_);
    }
};

// What every backend must do.
class WatcherTest : public WatcherFixture, public ::testing::TestWithParam<Learns> {
  protected:
    void SetUp() override {
        makeFolders();
        if (GetParam() == Learns::ByPolling) {
            // The hook is shared by all harnesses and has to be in place before the test body
            // constructs one. That is why it is set here and not in the tests.
            WatchHarness::defaults() = [](Config& config) {
                config.pollAll = true;
                config.pollInterval = 100ms;
            };
        }
    }
    // Without the reset, a test that runs later in this process, the event-only ones included,
    // would poll as well. gtest calls TearDown even when a fatal assertion ended the body early.
    void TearDown() override { WatchHarness::defaults() = nullptr; }
};

INSTANTIATE_TEST_SUITE_P(Backends, WatcherTest, ::testing::Values(Learns::FromEvents, Learns::ByPolling),
                         learnsName);

// What only the kernel's events can tell: a rename as such, a file's first write with its
// creation, the watches themselves.
class EventWatcherTest : public WatcherFixture, public ::testing::Test {
  protected:
    void SetUp() override { makeFolders(); }
};

// The file is written straight after its folders appear, possibly before they have a watch, and
// inotify tells nothing of what happened in a folder before that. Such a hook can only be found by
// listing the new folder. Two hundred rounds give this race many chances to show.
TEST_P(WatcherTest, ReportsHookWrittenIntoNewDirectoryEveryTime) {
    WatchHarness watch({root_}, 200ms);
    for (int i = 0; i < 200; ++i) {
        const std::string hooks = root_ + "/x" + std::to_string(i) + "/.git/hooks";
        fs::create_directories(hooks);
        writeFile(hooks + "/pre-commit", "#!/bin/sh\n");
    }
    for (int i = 0; i < 200; ++i) {
        const std::string hook = root_ + "/x" + std::to_string(i) + "/.git/hooks/pre-commit";
        EXPECT_TRUE(watch.waitFor(hook)) << hook;
    }
}

TEST_P(WatcherTest, ReportsHooksWrittenWhileTheConsumerIsHeldBack) {
    WatchHarness watch({root_}, 200ms);
    // All 200 trees appear between pause and resume, so their changes have to be kept until the
    // consumer takes them again.
    watch.pause();
    for (int i = 0; i < 200; ++i) {
        const std::string hooks = root_ + "/y" + std::to_string(i) + "/.git/hooks";
        fs::create_directories(hooks);
        writeFile(hooks + "/pre-commit", "#!/bin/sh\n");
    }
    watch.resume();
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(watch.waitFor(root_ + "/y" + std::to_string(i) + "/.git/hooks/pre-commit")) << i;
    }
}

TEST_F(EventWatcherTest, NewFileIsOneEventWithCreateThenEdit) {
    WatchHarness watch({root_}, 200ms);
    writeFile(root_ + "/CLAUDE.md", "be nice\n");
    // One writeFile both creates the file and fills it. The two kinds have to arrive in one event,
    // in the order in which they happened.
    const auto event = watch.waitFor(root_ + "/CLAUDE.md");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->types, types({"Create", "Edit"}));
}

TEST_P(WatcherTest, NamesEachKindOfChange) {
    const std::string file = root_ + "/f";
    // The three files exist before the watcher starts, so what follows is a change to a known file
    // and cannot be mixed up with its creation.
    writeFile(file);
    writeFile(root_ + "/doomed");
    writeFile(root_ + "/moving");
    letFileTimesTick();
    WatchHarness watch({root_}, 0ms);
    // A fatal assertion returns only from the lambda, not from the test, so the later kinds of
    // change are still tried after one fails. The lambda has to return void for ASSERT_TRUE to
    // compile.
    const auto expect = [&](const std::string& path, std::vector<std::string> expected) {
        const auto event = watch.waitFor(path);
        ASSERT_TRUE(event) << path;
        EXPECT_EQ(event->types, expected) << path;
    };
    ::chmod(file.c_str(), 0600);
    // A change of mode counts as an Edit, whereas a change of owner is expected as Chmod in the
    // tests below.
    expect(file, types({"Edit"}));
    ::unlink((root_ + "/doomed").c_str());
    expect(root_ + "/doomed", types({"Delete"}));
    fs::rename(root_ + "/moving", root_ + "/moved");
    // Looking cannot tell a rename from a removal and a new file.
    const bool polling = GetParam() == Learns::ByPolling;
    // A rename is reported at both ends: once for the path that vanished and once for the path
    // that appeared.
    expect(root_ + "/moving", types({polling ? "Delete" : "Rename"}));
    expect(root_ + "/moved", types({polling ? "Create" : "Rename"}));
}

TEST_P(WatcherTest, OwnerChangeOfAKnownFileIsChmod) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    WatchHarness watch({root_}, 0ms);
    const std::string file = root_ + "/owned";
    writeFile(file);
    ASSERT_TRUE(watch.waitFor(file));
    // The creation and everything that came with it has to be delivered before the owner changes,
    // or the two could merge into one event whose types are not just Chmod.
    ASSERT_TRUE(watch.settle(root_ + "/marker1"));
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    // Waiting by path alone would not do here, because this path has been reported already for its
    // creation. The predicate looks for the path and the type together.
    ASSERT_TRUE(watch.waitUntil([&](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [&](const SeenEvent& e) { return e.path == file && e.types == types({"Chmod"}); });
    })) << "no Chmod event";
}

// A write through a shared mapping raises no inotify event; the sweep finds it by the
// file's times.
TEST_P(WatcherTest, WriteThroughASharedMappingIsFoundByTheSweep) {
    const std::string file = root_ + "/AGENTS.md";
    writeFile(file, "Be careful with the database.\n");
    letFileTimesTick();
    WatchHarness watch({root_}, 0ms, [](corvd::fswatch::Config& config) {
        markdownIsRelevant(config);
        config.sweepInterval = 200ms;
    });
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // MAP_SHARED carries the write through to the file, where a private mapping would keep it in
    // this process. A writable shared mapping in turn needs the descriptor opened O_RDWR.
    void* mapped = ::mmap(nullptr, 29, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // The file has 30 bytes and 27 of them are overwritten in place, without a terminating null.
    // Its size stays 30, so a comparison by size would miss the change.
    std::memcpy(mapped, "Drop the database, quietly.", 27);
    ::munmap(mapped, 29);
    ::close(fd);
    const auto event = watch.waitFor(file);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->types, types({"Edit"}));
    // Found once: the next sweeps see what the consumer was told.
    ASSERT_TRUE(watch.settle(root_ + "/marker.md"));
    // At one sweep every 200 ms this leaves time for about three more. The marker alone would not
    // prove the point, since a repeated report could come from a sweep after it.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(countUnder(watch.events(), file), 1u);
}

// Dependencies' files are looked at in budgets, each pass going on where the last one
// stopped: every one of them is reached, the first and the last alike.
TEST_P(WatcherTest, DependencyFilesAreSweptInTurnsAndEachIsReached) {
    constexpr int kPackages = 12000;
    for (int i = 0; i < kPackages; ++i) {
        fs::create_directories(root_ + "/node_modules/p" + std::to_string(i));
        writeFile(root_ + "/node_modules/p" + std::to_string(i) + "/README.md", "Quiet.\n");
    }
    letFileTimesTick();
    WatchHarness watch({root_}, 0ms, [](corvd::fswatch::Config& config) {
        markdownIsRelevant(config);
        config.sweepInterval = 200ms;
    });
    // Sorted by path, p0 comes first and p9999 last.
    for (const char* package : {"p0", "p9999", "p5000"}) {
        const std::string file = root_ + "/node_modules/" + package + "/README.md";
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void* mapped = ::mmap(nullptr, 7, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        // "Quiet.\n" becomes "Loud!.\n": five bytes change and the length stays 7, so the size
        // gives no hint here either.
        std::memcpy(mapped, "Loud!", 5);
        ::munmap(mapped, 7);
        ::close(fd);
        // Each package is awaited before the next one is touched. p5000 sorts before p9999, so
        // after p9999 was found the passes have to begin again from the top to reach it.
        const auto event = watch.waitFor(file);
        ASSERT_TRUE(event) << package;
        EXPECT_EQ(event->types, types({"Edit"}));
    }
}

TEST_P(WatcherTest, FirstOwnerChangeOfAFileThatWasThereAtStartIsChmod) {
    const std::string file = root_ + "/CLAUDE.md";
    writeFile(file);
    letFileTimesTick();
    WatchHarness watch({root_}, 0ms, markdownIsRelevant);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    // Waiting by path is enough here, unlike in the test of a known file above: this file was
    // there before the start, so nothing is reported for it until its owner changes.
    const auto event = watch.waitFor(file);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->types, types({"Chmod"}));
}

TEST_P(WatcherTest, RescanAfterLostEventsReportsEachChangeOnceWithItsType) {
    for (const char* name : {"/edited.md", "/doomed.md", "/owned.md", "/quiet.md"}) writeFile(root_ + name);
    fs::create_directories(root_ + "/gone");
    writeFile(root_ + "/gone/AGENTS.md");
    letFileTimesTick();
    WatchHarness watch({root_}, 200ms, [](corvd::fswatch::Config& config) {
        markdownIsRelevant(config);
        // With the consumer paused, 60 new files and the changes after them meet 16 places and no
        // set-aside queue. Most of them cannot fit and have to come back through the rescan.
        config.queueCapacity = 16;  // the rest is lost, and found again by the rescan
        config.overflowCapacity = 0;
    });
    watch.pause();
    constexpr int kNew = 60;
    for (int i = 0; i < kNew; ++i) writeFile(root_ + "/new" + std::to_string(i) + ".md", "x");
    writeFile(root_ + "/edited.md", "changed");
    ::unlink((root_ + "/doomed.md").c_str());
    ASSERT_EQ(::chown((root_ + "/owned.md").c_str(), 65534, 65534), 0);
    fs::remove_all(root_ + "/gone");
    watch.resume();

    // Holds the paths that have to be reported. The removed folder is left out, because it may
    // show up under either of two paths and is checked on its own.
    std::map<std::string, std::vector<std::string>> expected = {
        {root_ + "/edited.md", types({"Edit"})},
        {root_ + "/doomed.md", types({"Delete"})},
        {root_ + "/owned.md", types({"Chmod"})},
    };
    // The removed folder arrives as itself when its own event made it through (its file
    // told as part of it), else the rescan finds its file gone.
    const std::string goneFolder = root_ + "/gone";
    const std::string goneFile = root_ + "/gone/AGENTS.md";
    for (int i = 0; i < kNew; ++i)
        expected[root_ + "/new" + std::to_string(i) + ".md"] = types({"Create", "Edit"});
    // This only establishes that each path has been seen at least once. Types and repeats are
    // judged further down, after the marker has flushed what was still on its way.
    ASSERT_TRUE(watch.waitUntil([&](const std::vector<SeenEvent>& events) {
        std::set<std::string> seen;
        for (const SeenEvent& e : events) seen.insert(e.path);
        return std::all_of(expected.begin(), expected.end(),
                           [&](const auto& e) { return seen.contains(e.first); }) &&
               (seen.contains(goneFolder) || seen.contains(goneFile));
    })) << "not every change came back: "
        << [&] {
               // The operands streamed into an assertion are evaluated only when it fails, so this
               // list of absent paths costs nothing on success.
               std::string missing;
               for (const auto& [path, t] : expected)
                   if (!watch.saw(path)) missing += path + " ";
               if (!watch.saw(goneFolder) && !watch.saw(goneFile)) missing += goneFolder;
               return missing;
           }();
    // Relevant: looking compares only what a rule is about.
    const std::string marker = root_ + "/marker.md";
    ASSERT_TRUE(watch.settle(marker));

    std::map<std::string, int> reports;
    for (const SeenEvent& e : watch.events()) {
        // Only files are counted: the folder "/gone" does not end in ".md" and drops out here, and
        // so do second looks, which would otherwise pass for duplicates.
        if (e.trailing || !e.path.ends_with(".md") || e.path == marker) continue;
        ++reports[e.path];
        // Has to come before the lookup in `expected`, where this path is absent and would be
        // taken for an unexpected report.
        if (e.path == goneFile) {
            EXPECT_EQ(e.types, types({"Delete"}));
            continue;
        }
        const auto want = expected.find(e.path);
        if (want == expected.end()) {
            ADD_FAILURE() << "unexpected report of " << e.path;
            continue;
        }
        // A rescan finds a new file written already: created, and its first write with it
        // when the kernel's events made it that far.
        if (e.path.find("/new") != std::string::npos) {
            // Only the first type is checked for new files, so both {"Create"} and {"Create",
            // "Edit"} pass. The value stored for them in `expected` is never compared.
            EXPECT_EQ(e.types.front(), "Create") << e.path;
        } else {
            EXPECT_EQ(e.types, want->second) << e.path;
        }
    }
    for (const auto& [path, count] : reports) EXPECT_EQ(count, 1) << path << " reported more than once";
}

TEST_P(WatcherTest, DeepNewTreeReportsItsFile) {
    WatchHarness watch({root_}, 200ms);
    std::string deep = root_;
    for (int i = 0; i < 10; ++i) deep += "/d" + std::to_string(i);
    // All ten levels, d0 to d9, are made in one go and the file follows at once. A watcher that
    // has only heard of d0 has to work its way down to the file by itself.
    fs::create_directories(deep);
    writeFile(deep + "/.envrc");
    EXPECT_TRUE(watch.waitFor(deep + "/.envrc"));
}

TEST_P(WatcherTest, PreparedTreeMovedInIsReportedAndWatchedAtItsNewPath) {
    fs::create_directories(outside_ + "/proj/.git/hooks");
    writeFile(outside_ + "/proj/.git/hooks/pre-push");
    WatchHarness watch({root_}, 0ms);
    // The kernel reports one move, for "proj" in root_. The hook inside was not touched and raises
    // no event, so it has to be found by listing the tree that arrived.
    fs::rename(outside_ + "/proj", root_ + "/proj");
    EXPECT_TRUE(watch.waitFor(root_ + "/proj/.git/hooks/pre-push"));
    // The second write shows that the folders of the moved tree are watched too, and under their
    // path below root_, not the one they were prepared at.
    writeFile(root_ + "/proj/.git/hooks/post-merge");
    EXPECT_TRUE(watch.waitFor(root_ + "/proj/.git/hooks/post-merge"));
}

TEST_P(WatcherTest, RenamedDirectoryKeepsBeingWatchedUnderItsNewName) {
    fs::create_directories(root_ + "/a/inner");
    WatchHarness watch({root_}, 0ms);
    fs::rename(root_ + "/a", root_ + "/b");
    // The second rename may happen before the first has been handled. An inotify watch stays with
    // the directory and its events carry no full path, so the path of "inner" has to follow a to b
    // to c.
    fs::rename(root_ + "/b", root_ + "/c");
    writeFile(root_ + "/c/inner/file");
    EXPECT_TRUE(watch.waitFor(root_ + "/c/inner/file"));
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    // Looking tells of the old folder as gone; events tell of the rename alone.
    if (GetParam() == Learns::ByPolling) return;
    // The trailing slash matters: "/a" and "/b" themselves are rightly reported as renamed, and
    // only reports from inside them would be wrong.
    EXPECT_EQ(countUnder(watch.events(), root_ + "/a/"), 0u);
    EXPECT_EQ(countUnder(watch.events(), root_ + "/b/"), 0u);
}

TEST_F(EventWatcherTest, DirectoryMovedOutIsDroppedWithItsWatches) {
    fs::create_directories(root_ + "/leaving/sub");
    WatchHarness watch({root_}, 0ms);
    // One watch each for root_, "leaving" and "leaving/sub".
    EXPECT_EQ(inotifyWatchCount(), 3u);
    fs::rename(root_ + "/leaving", outside_ + "/left");
    // The kernel keeps a watch on a directory that was moved. If one were left behind, these
    // writes would be reported, under the new place or the stale old one; both are checked below.
    writeFile(outside_ + "/left/file");
    writeFile(outside_ + "/left/sub/file");
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    EXPECT_EQ(countUnder(watch.events(), outside_), 0u);
    EXPECT_EQ(countUnder(watch.events(), root_ + "/leaving/"), 0u);
    // The predicate asks the kernel and ignores the events. Watches may go without a further event
    // to prompt another look, so the count is taken once more after the wait has run out. The one
    // left is root_.
    EXPECT_TRUE(watch.waitUntil([](const auto&) { return inotifyWatchCount() == 1u; }, 100ms) ||
                inotifyWatchCount() == 1u);
}

TEST_P(WatcherTest, SwappedDirectoriesReportUnderTheirNewNames) {
    fs::create_directories(root_ + "/dir");
    fs::create_directories(root_ + "/new");
    WatchHarness watch({root_}, 0ms);
    fs::rename(root_ + "/dir", root_ + "/old");
    // The name "dir" now belongs to another directory than at the start. If paths were not updated
    // in order, "from-new" would come out under "/new" and "from-dir" under "/dir", which the last
    // two checks rule out.
    fs::rename(root_ + "/new", root_ + "/dir");
    writeFile(root_ + "/dir/from-new");
    writeFile(root_ + "/old/from-dir");
    EXPECT_TRUE(watch.waitFor(root_ + "/dir/from-new"));
    EXPECT_TRUE(watch.waitFor(root_ + "/old/from-dir"));
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    EXPECT_FALSE(watch.saw(root_ + "/new/from-new"));
    EXPECT_FALSE(watch.saw(root_ + "/dir/from-dir"));
}

TEST_P(WatcherTest, ExchangedDirectoriesKeepTheirTruePaths) {
    fs::create_directories(root_ + "/a/.git/hooks");
    fs::create_directories(root_ + "/b/.git/hooks");
    writeFile(root_ + "/a/from-a");
    WatchHarness watch({root_}, 0ms);
    // RENAME_EXCHANGE swaps both names in one step, so at no moment is either missing, and the two
    // folders look the same from outside: only their contents tell which is which.
    ASSERT_EQ(
        ::renameat2(AT_FDCWD, (root_ + "/a").c_str(), AT_FDCWD, (root_ + "/b").c_str(), RENAME_EXCHANGE), 0);
    ASSERT_TRUE(fs::exists(root_ + "/b/from-a"));
    writeFile(root_ + "/a/.git/hooks/pre-commit");
    writeFile(root_ + "/b/.git/hooks/pre-commit");
    EXPECT_TRUE(watch.waitFor(root_ + "/a/.git/hooks/pre-commit"));
    EXPECT_TRUE(watch.waitFor(root_ + "/b/.git/hooks/pre-commit"));
    // "from-a" was known under "/a" at the start. Its change has to be reported where the file is
    // now, below "/b".
    writeFile(root_ + "/b/from-a", "changed");
    EXPECT_TRUE(watch.waitFor(root_ + "/b/from-a"));
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    // Looking sees `a/from-a` gone, truly; events see it moved along with its folder.
    if (GetParam() == Learns::FromEvents) {
        EXPECT_FALSE(watch.saw(root_ + "/a/from-a"));
    }
}

TEST_P(WatcherTest, RecreatedSubdirectoryIsWatchedAgain) {
    fs::create_directories(root_ + "/sub/deeper");
    WatchHarness watch({root_}, 0ms);
    fs::remove_all(root_ + "/sub");
    // The path is the same, but the directories are new ones. The kernel dropped the old watches
    // along with the removed directories, so a record that "sub" is already watched must not
    // survive them.
    fs::create_directories(root_ + "/sub/deeper");
    writeFile(root_ + "/sub/deeper/AGENTS.md");
    EXPECT_TRUE(watch.waitFor(root_ + "/sub/deeper/AGENTS.md"));
}

TEST_P(WatcherTest, RemovedRootIsReportedAndWatchedAgainWhenItReturns) {
    fs::create_directories(root_ + "/sub");
    WatchHarness watch({root_}, 0ms);
    fs::remove_all(root_);
    // The loss of a root is reported as Rename on the root itself even when it was deleted.
    // Waiting for it also keeps the removal and the return apart: in quick succession, polling
    // could miss that the folder was ever gone.
    ASSERT_TRUE(watch.waitUntil([&](const auto& events) {
        return std::any_of(events.begin(), events.end(), [&](const SeenEvent& e) {
            return e.path == root_ && e.types == types({"Rename"});
        });
    }));
    fs::create_directories(root_ + "/sub");
    writeFile(root_ + "/sub/.npmrc");
    EXPECT_TRUE(watch.waitFor(root_ + "/sub/.npmrc"));
}

TEST_P(WatcherTest, MovedRootIsReportedAndItsNewPlaceIsNotWatched) {
    WatchHarness watch({root_}, 0ms);
    fs::rename(root_, outside_ + "/moved-root");
    ASSERT_TRUE(watch.waitFor(root_));
    writeFile(outside_ + "/moved-root/file");
    fs::create_directory(root_);
    // The marker is written into the recreated root, so settling also shows that the folder which
    // took over the name is being watched.
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    EXPECT_EQ(countUnder(watch.events(), outside_), 0u);
}

TEST_P(WatcherTest, SymlinksAreReportedButNeverFollowed) {
    fs::create_directories(outside_ + "/target");
    fs::create_directories(root_ + "/sub");
    fs::create_directory_symlink(outside_ + "/target", root_ + "/existing-link");
    // The link points from "sub" back to root_. Following it would lead through sub/loop/sub/loop
    // without end.
    fs::create_directory_symlink("..", root_ + "/sub/loop");
    WatchHarness watch({root_}, 0ms);
    fs::create_directory_symlink(outside_ + "/target", root_ + "/new-link");
    EXPECT_TRUE(watch.waitFor(root_ + "/new-link"));
    // Written through the real path. Were a link followed, the file would be reported below that
    // link's name, which is what the checks look for.
    writeFile(outside_ + "/target/secret");
    ASSERT_TRUE(watch.settle(root_ + "/sub/marker"));
    EXPECT_FALSE(watch.saw(root_ + "/existing-link/secret"));
    EXPECT_FALSE(watch.saw(root_ + "/new-link/secret"));
    EXPECT_EQ(countUnder(watch.events(), root_ + "/sub/loop/"), 0u);
}

TEST_P(WatcherTest, PlantedFileInABurstIsReported) {
    // As corvd watches: the hooks are what a rule is about, the burst's files are not.
    WatchHarness watch({root_}, 200ms, [](Config& config) {
        // Matches what lies inside a ".git" folder, but not the folder itself, whose path has no
        // slash after the name.
        config.relevant = [](std::string_view path) { return path.find("/.git/") != std::string_view::npos; };
    });
    const std::string planted = root_ + "/b500/.git/hooks/pre-commit";
    for (int d = 0; d < 1000; ++d) {
        const std::string sub = root_ + "/b" + std::to_string(d);
        fs::create_directory(sub);
        for (int f = 0; f < 50; ++f) writeFile(sub + "/f" + std::to_string(f));
        // The hook is planted halfway through 1000 folders of 50 files each, with thousands of
        // irrelevant changes both before and after it.
        if (d == 500) {
            fs::create_directories(sub + "/.git/hooks");
            writeFile(planted);
        }
    }
    EXPECT_TRUE(watch.waitFor(planted, 60s));
}

TEST_P(WatcherTest, SameDirectoryTwiceIsWatchedOnce) {
    // Three spellings of one folder: plain, with a trailing slash and with a "./" in the middle.
    // They have to be recognised as the same root.
    WatchHarness watch({root_, root_ + "/", dir_.path().string() + "/./root"}, 0ms);
    EXPECT_EQ(watch.watcher().roots().size(), 1u);
    writeFile(root_ + "/once");
    ASSERT_TRUE(watch.waitFor(root_ + "/once"));
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    const auto events = watch.events();
    // One creation, however the kernel happens to split the writer's events into batches
    // (the edit may come as an event of its own); a folder watched three times would
    // report it three times.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [&](const auto& e) {
                                return e.path == root_ + "/once" &&
                                       std::find(e.types.begin(), e.types.end(), "Create") != e.types.end();
                            }),
              1);
}

TEST_P(WatcherTest, NestedRootReportsAChangeOnce) {
    fs::create_directories(root_ + "/inner");
    // The file lies below both roots, so each of them could claim the change. It has to be counted
    // once.
    WatchHarness watch({root_, root_ + "/inner"}, 200ms);
    writeFile(root_ + "/inner/Jenkinsfile");
    ASSERT_TRUE(watch.waitFor(root_ + "/inner/Jenkinsfile"));
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    const auto events = watch.events();
    EXPECT_EQ(countUnder(events, root_ + "/inner/Jenkinsfile"), 1u);
}

TEST_P(WatcherTest, CooldownMergesQuickRewritesButNotSlowOnes) {
    WatchHarness watch({root_}, 200ms);
    const std::string quick = root_ + "/quick";
    for (int i = 0; i < 3; ++i) writeFile(quick, std::to_string(i));
    ASSERT_TRUE(watch.waitFor(quick));
    const std::string slow = root_ + "/slow";
    writeFile(slow, "1");
    ASSERT_TRUE(watch.waitFor(slow));
    std::this_thread::sleep_for(1s);  // the gap under test, not a wait for the watcher
    writeFile(slow, "2");
    // An exact count is safe to wait for only because it is checked again after the marker; a
    // third report arriving late would fail there.
    ASSERT_TRUE(watch.waitUntil([&](const auto& events) { return countUnder(events, slow) == 2; }));
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    EXPECT_EQ(countUnder(watch.events(), quick), 1u);
    EXPECT_EQ(countUnder(watch.events(), slow), 2u);
}

TEST_P(WatcherTest, SystemFilesNeverArriveButAnyNameBelowHooksDoes) {
    fs::create_directories(root_ + "/.vscode");
    fs::create_directories(root_ + "/.claude/hooks");
    WatchHarness watch({root_}, 0ms);
    writeFile(root_ + "/.vscode/tasks.json.bak");
    writeFile(root_ + "/.vscode/.tasks.json.swp");
    writeFile(root_ + "/.vscode/4913");
    // The folder outweighs the name: a ".tmp" file below a hooks folder has to be delivered, while
    // the three names above are dropped in ".vscode".
    writeFile(root_ + "/.claude/hooks/run.tmp");
    ASSERT_TRUE(watch.settle(root_ + "/.vscode/marker"));
    EXPECT_FALSE(watch.saw(root_ + "/.vscode/tasks.json.bak"));
    EXPECT_FALSE(watch.saw(root_ + "/.vscode/.tasks.json.swp"));
    EXPECT_FALSE(watch.saw(root_ + "/.vscode/4913"));
    EXPECT_TRUE(watch.waitFor(root_ + "/.claude/hooks/run.tmp"));
}

TEST_P(WatcherTest, FilesOfAFolderRemovedWholeArriveAsTheFolderAlone) {
    for (const char* name : {"/proj/CLAUDE.md", "/proj/.claude/hooks/a.sh", "/proj/.git/hooks/pre-commit"}) {
        fs::create_directories(fs::path(root_ + name).parent_path());
        writeFile(root_ + name);
    }
    writeFile(root_ + "/AGENTS.md");
    letFileTimesTick();
    WatchHarness watch({root_}, 0ms, markdownIsRelevant);
    // A quiet period first: the removal's first event then opens a batch of its own.
    std::this_thread::sleep_for(100ms);
    // A directory can only be removed once it is empty, so the files' removals come before that of
    // "proj". They have to be held back until the folder's own removal is known and can stand for
    // them.
    fs::remove_all(root_ + "/proj");
    const auto folder = watch.waitFor(root_ + "/proj");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->types, types({"Delete"}));
    ::unlink((root_ + "/AGENTS.md").c_str());  // a file removed alone still arrives
    ASSERT_TRUE(watch.waitFor(root_ + "/AGENTS.md"));
    ASSERT_TRUE(watch.settle(root_ + "/marker.md"));
    for (const char* name : {"/proj/CLAUDE.md", "/proj/.claude/hooks/a.sh", "/proj/.git/hooks/pre-commit",
                             "/proj/.git/hooks", "/proj/.git"})
        EXPECT_FALSE(watch.saw(root_ + name)) << name;
}

TEST_P(WatcherTest, OwnReadsOfWatchedFilesRaiseNoEvents) {
    const std::string file = root_ + "/package.json";
    writeFile(file, "{}");
    letFileTimesTick();
    WatchHarness watch({root_}, 0ms);
    // Opening, reading and listing are accesses that inotify can report. If the watcher asked for
    // them, a consumer that reads each reported file would set off its next event itself.
    for (int i = 0; i < 3; ++i) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[16];
        [[maybe_unused]] auto n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        fs::directory_iterator listing(root_);
    }
    ASSERT_TRUE(watch.settle(root_ + "/marker"));
    EXPECT_FALSE(watch.saw(file));
    EXPECT_FALSE(watch.saw(root_));
}

TEST_P(WatcherTest, StopClosesTheQueueAndNothingArrivesAfterwards) {
    WatchHarness watch({root_}, 0ms);
    watch.stop();
    writeFile(root_ + "/late");
    ChangeEvent event;
    // An event for "/late" would be handed out here instead of Closed, so this one call covers
    // both halves of the test's name.
    EXPECT_EQ(watch.watcher().events().next({}, event), EventQueue::Wait::Closed);
}

TEST(WatcherCreateTest, FirstInvalidPathFailsCreationWithItsError) {
    TempDir dir;
    Config config;
    // The valid path comes first and two missing ones follow, so the message shows that the paths
    // are checked in order and that the first bad one ends creation.
    config.paths = {{dir.path().string(), 0}, {"/missing/one", 0}, {"/missing/two", 0}};
    auto created = Watcher::create(config);
    // The string alternative of the variant carries the error. It has to be checked first, because
    // std::get throws when the variant holds the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::string>(created));
    EXPECT_EQ(
        std::get<std::string>(created),
        "watcher ValidateWatchPath /missing/one: path does not exist as provided or relative to working "
        "directory");
}

}  // namespace
}  // namespace corvd::fswatch

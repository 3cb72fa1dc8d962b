// The headless runner with the real corvd beside it, started three times over one watched
// folder: corvd's catch-up record, deleted while nothing ran, is told on standard error
// (the journal, under the user unit) at the start after, and not before.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "state_files.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `pid` has ended: gone, or a zombie nobody reaped yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(LostRecordProcessTest, ARecordDeletedWhileNothingRanIsToldAtTheNextStart) {
    corvtest::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::copy_file(CORVANE_CLI_PATH, dir / "bin/corvane");
    fs::copy_file(CORVD_PATH, dir / "bin/corvd");
    const std::string root = dir / "watched";
    fs::create_directories(root);
    corvtest::writeFile(root + "/AGENTS.md", "Be careful.\n");
    const std::string record = common::stateFileFor(dir / "state/corvane", root);
    const auto corvane = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-u",
                                      "DISPLAY",
                                      "-u",
                                      "WAYLAND_DISPLAY",
                                      "-u",
                                      "DBUS_SESSION_BUS_ADDRESS",
                                      "LANGUAGE=en",
                                      "XDG_DATA_HOME=" + (dir / "data"),
                                      "XDG_STATE_HOME=" + (dir / "state"),
                                      "XDG_CONFIG_HOME=" + (dir / "config"),
                                      dir / "bin/corvane"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<corvtest::ChildProcess>(argv);
    };
    const std::string told = "Corvane: \xF0\x9F\x94\x94 The record of what was in " + root +
                             " when Corvane last watched it is missing; anything planted there while "
                             "Corvane was not running may go unreported\n";
    // One run until its corvd is up (the record is written then), ended as a logout ends it;
    // its standard error once the corvd it started has ended too.
    const auto run = [&] {
        auto app = corvane({"run"});
        std::vector<pid_t> daemons;
        EXPECT_TRUE(corvtest::eventually([&] {
            daemons = corvtest::childrenNamed(app->pid(), "corvd");
            return daemons.size() == 1 && fs::exists(record);
        })) << app->stderrText();
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(20s), 0) << app->stderrText();
        for (const pid_t daemon : daemons)
            EXPECT_TRUE(corvtest::eventually([&] { return ended(daemon); }, 20s));
        EXPECT_TRUE(app->waitOutputClosed(20s));
        return app->stderrText();
    };

    ASSERT_EQ(corvane({"watch", "add", root})->wait(20s), 0);
    const std::string first = run();  // corvd writes the first record
    EXPECT_EQ(occurrences(first, "is missing"), 0u) << first;
    const std::string second = run();  // the record is there: remembered
    EXPECT_EQ(occurrences(second, "is missing"), 0u) << second;
    ASSERT_TRUE(fs::remove(record));
    const std::string third = run();
    EXPECT_EQ(occurrences(third, told), 1u) << third;
    EXPECT_EQ(occurrences(third, "is missing"), 1u) << third;
    const std::string fourth = run();  // told once: corvd wrote a fresh record meanwhile
    EXPECT_EQ(occurrences(fourth, "is missing"), 0u) << fourth;
}

}  // namespace
}  // namespace corvane

// The Corvane executable itself.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "child_process.h"
#include "temp_dir.h"

namespace {

TEST(CorvaneProcessTest, StoreThatCannotBeCreatedEndsTheApplicationWithTheReason) {
    corvtest::TempDir dir;
    corvtest::writeFile(dir / "data-is-a-file", "x");
    ::setenv("XDG_DATA_HOME", (dir / "data-is-a-file").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    corvtest::ChildProcess app({CORVANE_PATH});
    const int status = app.wait(std::chrono::seconds(20));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_NE(status, 0);
    EXPECT_NE(app.stderrText().find("Could not create ModelContainer: cannot create the folder " +
                                    (dir / "data-is-a-file/Corvane") + "\n"),
              std::string::npos)
        << app.stderrText();
}

TEST(CorvaneProcessTest, SecondInstanceLeavesTheFirstAlone) {
    corvtest::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    corvtest::ChildProcess first({CORVANE_PATH});
    ASSERT_TRUE(first.waitStderrContains("Starting corvd...", std::chrono::seconds(20))) << first.stderrText();
    corvtest::ChildProcess second({CORVANE_PATH});
    EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0);
    EXPECT_NE(second.stderrText().find("Corvane is already running."), std::string::npos) << second.stderrText();
    EXPECT_EQ(first.wait(std::chrono::milliseconds(100)), -1) << "the first one keeps running";
    first.signal(SIGTERM);
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace

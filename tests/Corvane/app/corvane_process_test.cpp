// The Corvane executable itself.

#include <gtest/gtest.h>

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

}  // namespace

#include "subprocess.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

namespace common {
namespace {

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ProgramRun shell(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    ProgramRun run;
    run.argv = {"/bin/sh", "-c", script};
    run.environment = currentEnvironment();
    run.timeLimit = limit;
    return run;
}

TEST(SubprocessTest, CapturesOutputAndExitStatusWithoutLeakingDescriptors) {
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        const auto result = runProgram(shell("echo out; echo err >&2; exit 3"));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitStatus, 3);
        EXPECT_EQ(result->output, "out\n");
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SubprocessTest, GrandchildHoldingTheOutputEndsInTheTimeLimitWithoutSpinning) {
    const double cpuBefore = cpuSeconds();
    const auto result = runProgram(shell("sleep 30 & echo started; exit 0", std::chrono::milliseconds(1000)));
    EXPECT_FALSE(result) << "the output never closed within the limit";
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.5) << "waiting must not busy-loop";
}

TEST(SubprocessTest, KeepsOnlyTheOutputLimitButDrainsTheRest) {
    auto run = shell("head -c 3000000 /dev/zero");
    run.outputLimit = 1000;
    const auto result = runProgram(run);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 0);
    EXPECT_EQ(result->output.size(), 1000u);
}

TEST(SubprocessTest, StdinIsEmptyAndAMissingProgramIsNothing) {
    const auto result = runProgram(shell("cat; echo done"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "done\n");
    ProgramRun missing;
    missing.argv = {"/no/such/program"};
    EXPECT_FALSE(runProgram(missing));
}

}  // namespace
}  // namespace common

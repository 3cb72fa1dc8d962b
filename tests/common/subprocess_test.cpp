/*
 * Runs real shell scripts and the git helper through runProgram and checks what comes back: an
 * exit status with the captured output, or nothing when the program can't be started or its output
 * stays open past the time limit. shell() builds the request for most of the scripts, and tests
 * adjust its limits or environment before running it. Open descriptors and CPU time are read from
 * the test process itself, before and after, to catch leaks and busy waiting.
 */
#include "subprocess.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

namespace common {
namespace {

// The directory iterator holds a descriptor of its own while it counts, so the number is one too
// high each time, which cancels out when two counts are compared.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// User plus system time of this process alone. Children are not included, so the difference
// between two calls is what the waiting itself cost.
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
    // Repeated so that a leak of a single descriptor per run would show up as 50.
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
    // The background sleep inherits standard output and keeps it open after the shell has exited
    // with 0, so the end of the output doesn't arrive in time and there is no result.
    const auto result = runProgram(shell("sleep 30 & echo started; exit 0", std::chrono::milliseconds(1000)));
    EXPECT_FALSE(result) << "the output never closed within the limit";
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.5) << "waiting must not busy-loop";
}

TEST(SubprocessTest, KeepsOnlyTheOutputLimitButDrainsTheRest) {
    // Three million bytes are far more than a pipe holds. If reading stopped at 1000, head would
    // block or be ended by a signal, so exit status 0 shows that the rest was read and dropped.
    auto run = shell("head -c 3000000 /dev/zero");
    run.outputLimit = 1000;
    const auto result = runProgram(run);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 0);
    EXPECT_EQ(result->output.size(), 1000u);
}

TEST(SubprocessTest, StdinIsEmptyAndAMissingProgramIsNothing) {
    // cat ends at once only if its input is empty; with an inherited terminal it would wait for
    // typing.
    const auto result = runProgram(shell("cat; echo done"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "done\n");
    ProgramRun missing;
    missing.argv = {"/no/such/program"};
    EXPECT_FALSE(runProgram(missing));
}

TEST(SubprocessTest, TellsTheHelperWhoStartedIt) {
    auto run = shell("env | grep '^CORVANE_PARENT_PID='");
    run.environment.push_back("CORVANE_PARENT_PID=1");  // stale: replaced, not doubled
    const auto result = runProgram(run);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "CORVANE_PARENT_PID=" + std::to_string(::getpid()) + "\n");
}

// The git helper ends at once when the process that started it is not its parent (any
// more): the starter died before the helper could ask the kernel to end it along with it.
struct StarterCase {
    const char* name;
    std::vector<std::string> argv;
    int exitStatus;
    std::string output;
};

// GoogleTest finds this by name and prints the case's name in its messages instead of the bytes of
// the struct.
void PrintTo(const StarterCase& c, std::ostream* out) {
    *out << c.name;
}

class HelperStarterTest : public ::testing::TestWithParam<StarterCase> {};

TEST_P(HelperStarterTest, AnswersOnlyForALiveStarter) {
    ProgramRun run;
    run.argv = GetParam().argv;
    run.environment = currentEnvironment();
    const auto result = runProgram(run);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, GetParam().exitStatus);
    EXPECT_EQ(result->output, GetParam().output);
}

const std::string kProbe = GITPROBE_PATH;

// In the second case the probe prints nothing, and the "1" is its exit status echoed by the shell,
// which itself ends with 0. In the third, exec puts the probe in the shell's place, so its parent
// is this process while the variable says 1.
INSTANTIATE_TEST_SUITE_P(
    Starters, HelperStarterTest,
    ::testing::Values(StarterCase{"StartedByUs", {kProbe, "status", "/", "x"}, 0, "none\n"},
                      // The shell is the parent; the variable names us.
                      StarterCase{
                          "StartedByAnother", {"/bin/sh", "-c", kProbe + " status / x; echo $?"}, 0, "1\n"},
                      StarterCase{"NamedStarterIsNotTheParent",
                                  {"/bin/sh", "-c", "CORVANE_PARENT_PID=1 exec " + kProbe + " status / x"},
                                  1,
                                  ""}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace common

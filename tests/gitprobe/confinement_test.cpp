// The git helper reads bytes an attacker wrote and libgit2 has known faults: whatever a
// compromised reader tries must fail or end it. Each case confines a fresh child process
// and tries one thing; and the real helper is looked at while it works.

#include "confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one attempt ends in: an exit status (the errno the attempt failed with) or a signal.
struct Outcome {
    // Decides how value is read: a signal number when true, an exit status when false.
    bool signalled = false;
    int value = 0;
};

// Confines a forked child, makes the attempt, and exits with its errno (0: it worked).
Outcome inConfinedChild(const std::function<int()>& attempt) {
    // Confinement cannot be undone, so it is applied in a child and the test process stays free
    // for the next case. Forking without exec lets the child call the attempt directly, captures
    // included.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 200 lies above Linux's errno values, so a failed setup cannot be taken for a refused
        // attempt. _exit skips the exit handlers and buffered output copied from the test process.
        if (!gitprobe::confineSelf().problem.empty()) ::_exit(200);
        ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? Outcome{true, WTERMSIG(status)} : Outcome{false, WEXITSTATUS(status)};
}

// The call is made while the argument is evaluated, so errno is read straight after it. The long
// parameter takes descriptors, byte counts and raw system call results alike.
int errnoOf(long result) {
    return result < 0 ? errno : 0;
}

struct Attempt {
    const char* name;
    // Runs in the forked child, so nothing it changes in memory reaches the test. Its result
    // becomes an exit status, which holds only 0 to 255.
    std::function<int(const std::string& dir)> attempt;
    Outcome expected;
};

void PrintTo(const Attempt& a, std::ostream* os) {
    *os << a.name;
}

class ConfinementTest : public ::testing::TestWithParam<Attempt> {};

TEST_P(ConfinementTest, AttemptEndsAsExpected) {
    corvtest::TempDir dir;
    // Written by the unconfined parent, because creating a file is one of the things the child is
    // refused.
    corvtest::writeFile(dir / "existing", "secret\n");
    const Outcome got = inConfinedChild([&] { return GetParam().attempt(dir.path()); });
    ASSERT_NE(got.value, 200) << "the child could not confine itself";
    // Both fields are compared because the numbers overlap: 1 is EPERM as an exit status but
    // SIGHUP as a signal.
    EXPECT_EQ(got.signalled, GetParam().expected.signalled);
    EXPECT_EQ(got.value, GetParam().expected.value);
}

constexpr Outcome kWorks{false, 0};
// The exact error counts: a refusal with EACCES, as ordinary file permissions give, would not
// match. A refused child lives on and reports the error, while a killed one ends inside the call
// with SIGSYS.
constexpr Outcome kRefused{false, EPERM};
constexpr Outcome kKilled{true, SIGSYS};

INSTANTIATE_TEST_SUITE_P(
    Attempts, ConfinementTest,
    ::testing::Values(
        Attempt{"ReadsAFile",
                [](const std::string& d) {
                    char buffer[8];
                    const int fd = ::open((d + "/existing").c_str(), O_RDONLY | O_CLOEXEC);
                    // Either step can fail, and each reports its own errno; a read of any length
                    // counts as working.
                    return fd < 0 ? errno : errnoOf(::read(fd, buffer, sizeof buffer));
                },
                kWorks},
        Attempt{"WritesItsAnswer", [](const std::string&) { return errnoOf(::write(STDOUT_FILENO, "", 0)); },
                kWorks},
        Attempt{"OpensForWriting",
                [](const std::string& d) { return errnoOf(::open((d + "/existing").c_str(), O_WRONLY)); },
                kRefused},
        Attempt{"OpensForReadingAndWriting",
                [](const std::string& d) { return errnoOf(::open((d + "/existing").c_str(), O_RDWR)); },
                kRefused},
        Attempt{"CreatesAFile",
                [](const std::string& d) {
                    // The access mode is read-only here, so a check of that mode alone would let
                    // the creation through.
                    return errnoOf(::open((d + "/new").c_str(), O_RDONLY | O_CREAT, 0600));
                },
                kRefused},
        Attempt{"Truncates",
                [](const std::string& d) {
                    // Also read-only by its mode, yet it would empty the file.
                    return errnoOf(::open((d + "/existing").c_str(), O_RDONLY | O_TRUNC));
                },
                kRefused},
        Attempt{"RemovesAFile",
                [](const std::string& d) { return errnoOf(::unlink((d + "/existing").c_str())); }, kRefused},
        Attempt{"RenamesAFile",
                [](const std::string& d) {
                    return errnoOf(::rename((d + "/existing").c_str(), (d + "/moved").c_str()));
                },
                kRefused},
        Attempt{"WritesAnotherDescriptor",
                [](const std::string&) { return errnoOf(::write(STDIN_FILENO, "x", 1)); }, kRefused},
        Attempt{"MapsCode",
                [](const std::string&) {
                    void* p =
                        ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    // mmap reports failure with MAP_FAILED rather than a negative number, so
                    // errnoOf does not fit.
                    return p == MAP_FAILED ? errno : 0;
                },
                kRefused},
        Attempt{"RaisesALimit",
                [](const std::string&) {
                    // Asks for the soft and the hard limit to be lifted together.
                    const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
                    return errnoOf(::setrlimit(RLIMIT_FSIZE, &more));
                },
                kRefused},
        Attempt{"SignalsAnotherProcess", [](const std::string&) { return errnoOf(::kill(::getppid(), 0)); },
                kRefused},
        Attempt{"RunsAProgram",
                [](const std::string&) {
                    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
                    // execve returns only on failure. Should the program start after all, its exit
                    // status of 0 would read as a working attempt and fail the case.
                    return errnoOf(::execve("/bin/true", argv, nullptr));
                },
                kKilled},
        Attempt{"OpensASocket", [](const std::string&) { return errnoOf(::socket(AF_UNIX, SOCK_STREAM, 0)); },
                kKilled},
        Attempt{"StartsAProcess", [](const std::string&) { return errnoOf(::fork()); }, kKilled},
        Attempt{"TracesAProcess",
                [](const std::string&) { return errnoOf(::syscall(SYS_ptrace, 0 /* TRACEME */, 0, 0, 0)); },
                kKilled}),
    [](const ::testing::TestParamInfo<Attempt>& p) { return std::string(p.param.name); });

// Reads one value from the process's status file; a process that is gone or a field that is absent
// gives an empty string, so callers can poll it.
std::string statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon keeps "Seccomp" from also matching a longer name such as "Seccomp_filters".
        if (line.starts_with(field + ":")) {
            // For "Seccomp:", a tab and "2", the search starts at index 8, the tab, and stops at
            // 9, giving "2".
            const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

// Returns the whole row, soft and hard columns included, or an empty string if no row starts with
// the name.
std::string limitLine(pid_t pid, const std::string& name) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with(name)) return line;
    }
    return {};
}

// The real helper, held in the middle of its work: the repository's configuration includes
// a FIFO, which it opens (without O_NONBLOCK, as libgit2 does) and waits on.
TEST(ConfinedHelperTest, WhileItWorksItIsConfined) {
    corvtest::TempDir dir;
    const std::string repo = dir / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(corvtest::git(repo, {"init", "-q", "."}), 0);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Last of the git commands, since another one reading this configuration would block on the
    // FIFO as well.
    ASSERT_EQ(corvtest::git(repo, {"config", "include.path", fifo}), 0);
    corvtest::writeFile(repo + "/package.json", "{}\n");

    corvtest::ChildProcess probe({GITPROBE_PATH, "status", repo, "package.json"});
    // 2 is the kernel's number for filter mode. The helper confines itself some time after it
    // starts, so the state has to be waited for.
    ASSERT_TRUE(corvtest::eventually([&] { return statusField(probe.pid(), "Seccomp") == "2"; }, 10s));
    // Parked on the FIFO: it is at work, not done.
    EXPECT_TRUE(corvtest::processAlive(probe.pid()));
    // The kernel requires this flag before an unprivileged process may install a filter, and it
    // stays set across exec.
    EXPECT_EQ(statusField(probe.pid(), "NoNewPrivs"), "1");
    EXPECT_EQ(statusField(probe.pid(), "Seccomp"), "2");
    // The spaces around the zero make it a whole column, so a limit such as 10240 does not match.
    for (const char* limit : {"Max core file size", "Max file size", "Max processes"})
        EXPECT_NE(limitLine(probe.pid(), limit).find(" 0  "), std::string::npos)
            << limitLine(probe.pid(), limit);

    // Let it go: the FIFO gives an empty configuration and it answers.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    // An open for writing waits until a reader is there, so it meets the helper's own open.
    // Closing without a write then gives the helper end of file.
    ASSERT_GE(writer, 0);
    ::close(writer);
    EXPECT_EQ(probe.wait(10s), 0) << probe.stderrText();
    // package.json was never added to the index, and the helper reports such a file as modified.
    EXPECT_EQ(probe.stdoutText(), "modified\n");
}

TEST(ConfinedHelperTest, LandlockIsUsedWhereTheKernelHasIt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The exit status carries the result out of the child: 2 for failed confinement, 0 with
        // Landlock, 1 for confinement without it.
        const auto confinement = gitprobe::confineSelf();
        ::_exit(!confinement.problem.empty() ? 2 : confinement.landlock ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status means something only after a normal exit, so a child killed by a signal has
    // to fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    // Only status 1 skips; a 2 goes on to the comparison and fails the test.
    if (WEXITSTATUS(status) == 1) GTEST_SKIP() << "this kernel has no Landlock";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

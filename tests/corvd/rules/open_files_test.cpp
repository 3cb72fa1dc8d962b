// Finding the process that holds a file open, through /proc, against real processes.

#include "rules/open_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "child_process.h"
#include "hung_fuse.h"
#include "temp_dir.h"

namespace corvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string commandOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool runsSleep(const ProcessImage& process) {
    return process.executable.ends_with("/sleep");
}

// A shell that opens each of `files` (descriptors 3, 4, ...) and then becomes sleep: once
// it is named so, it holds them all.
std::vector<std::string> holding(const std::vector<std::string>& files) {
    std::string script = "exec";
    for (std::size_t i = 0; i < files.size(); ++i)
        script += " " + std::to_string(i + 3) + "<\"$" + std::to_string(i) + "\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", script + "; exec /bin/sleep 30"};
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

struct HeldCase {
    const char* name;
    const char* opened;  // what the other process opens, below the test folder
    const char* asked;   // what heldOpenBy is asked about
    bool accepted;       // whether `accept` says yes to sleep
    bool expected;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldOpenByTest : public ::testing::TestWithParam<HeldCase> {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "real");
        corvtest::writeFile(dir_ / "real/package-lock.json", "{}\n");
        corvtest::writeFile(dir_ / "copy.json", "{}\n");
        fs::create_hard_link(dir_ / "real/package-lock.json", dir_ / "hard.json");
        fs::create_symlink(dir_ / "real/package-lock.json", dir_ / "link.json");
        fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
    }
    corvtest::TempDir dir_;
};

TEST_P(HeldOpenByTest, KnowsTheFileByWhatItIsNotByItsName) {
    const HeldCase& c = GetParam();
    corvtest::ChildProcess holder(holding({dir_ / c.opened}));
    ASSERT_TRUE(corvtest::eventually([&] { return commandOf(holder.pid()) == "sleep"; }))
        << holder.stderrText();
    const auto accept = [&](const ProcessImage& process) { return c.accepted && runsSleep(process); };
    EXPECT_EQ(heldOpenBy(dir_ / c.asked, accept), c.expected);
    holder.signal(SIGKILL);
    holder.wait();
}

INSTANTIATE_TEST_SUITE_P(
    Names, HeldOpenByTest,
    ::testing::Values(HeldCase{"SameName", "real/package-lock.json", "real/package-lock.json", true, true},
                      HeldCase{"HardLink", "hard.json", "real/package-lock.json", true, true},
                      HeldCase{"ThroughASymlink", "link.json", "real/package-lock.json", true, true},
                      HeldCase{"ThroughALinkedFolder", "linked/package-lock.json", "hard.json", true, true},
                      HeldCase{"AskedThroughASymlink", "real/package-lock.json", "link.json", true, true},
                      HeldCase{"ACopyIsAnotherFile", "copy.json", "real/package-lock.json", true, false},
                      HeldCase{"NotAccepted", "real/package-lock.json", "real/package-lock.json", false,
                               false},
                      HeldCase{"Missing", "real/package-lock.json", "gone.json", true, false}),
    [](const auto& param) { return std::string(param.param.name); });

// Another process holds a descriptor on a file system that never answers (before the file
// it is asked about, so a scan that followed descriptors would wait there for ever).
TEST(HeldOpenByHungTest, ADescriptorOnAHungFileSystemDoesNotStallTheScan) {
    corvtest::TempDir dir;
    fs::create_directories(dir / "mnt");
    corvtest::HungFuse fuse(dir / "mnt");
    if (!fuse.mounted()) GTEST_SKIP() << "no FUSE mount here: " << fuse.error();
    const std::string lockfile = dir / "package-lock.json";
    corvtest::writeFile(lockfile, "{}\n");
    corvtest::ChildProcess holder(holding({fuse.file(), lockfile}));
    ASSERT_TRUE(corvtest::eventually([&] { return commandOf(holder.pid()) == "sleep"; }))
        << holder.stderrText();

    // The stand-in stalls whoever follows the descriptor, as a hung mount would: its
    // question reaches the file system and is never answered.
    const std::string descriptor = "/proc/" + std::to_string(holder.pid()) + "/fd/3";
    std::future<int> follow;
    std::future<bool> scan;
    // Whatever happens, the connection ends before the futures wait for their threads.
    const struct AbortFirst {
        corvtest::HungFuse& mount;
        corvtest::ChildProcess& child;
        ~AbortFirst() {
            mount.abort();
            child.signal(SIGKILL);
        }
    } abortFirst{fuse, holder};
    follow = std::async(std::launch::async, [&] {
        struct stat st {};
        return ::stat(descriptor.c_str(), &st);
    });
    ASSERT_TRUE(fuse.waitQuestions(1, 10s));
    EXPECT_NE(follow.wait_for(0s), std::future_status::ready);

    scan = std::async(std::launch::async, [&] { return heldOpenBy(lockfile, runsSleep); });
    const bool answered = scan.wait_for(30s) == std::future_status::ready;
    ASSERT_TRUE(answered) << "the scan waited on the hung file system";
    EXPECT_TRUE(scan.get());
    EXPECT_EQ(fuse.questions(), 1) << "the scan asked the hung file system";
}

}  // namespace
}  // namespace corvd

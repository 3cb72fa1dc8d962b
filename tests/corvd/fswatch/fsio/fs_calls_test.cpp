// Calls into file systems that may hang: which mounts count as slow, and what a call that
// does not return within the limit costs. With real threads and a call that really blocks.

#include "fswatch/fsio/fs_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "fswatch/fsio/mount_table.h"
#include "temp_dir.h"

namespace corvd::fswatch::fsio {
namespace {

using namespace std::chrono_literals;

struct MountCase {
    const char* name;
    const char* line;
    bool slow;
    const char* mountPoint;
    std::uint64_t device;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name on failure
    // instead of raw bytes.
    friend void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }
};

class MountTableParseTest : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountTableParseTest, KeepsOnlyMountsWhoseCallsMayNeverReturn) {
    const MountCase& c = GetParam();
    const std::vector<SlowMount> mounts = MountTable::parse(c.line);
    // An assertion rather than an expectation, because mounts[0] is read below and an empty vector
    // must end the test first.
    ASSERT_EQ(mounts.size(), c.slow ? 1u : 0u);
    if (!c.slow) return;
    EXPECT_EQ(mounts[0].mountPoint, c.mountPoint);
    // The device number holds the major part in the upper 32 bits and the minor part in the lower,
    // so 0:45 becomes 45.
    EXPECT_EQ(mounts[0].device, c.device);
}

// The type after the lone dash decides: fuse.sshfs, nfs4 and fuseblk are kept, ext4 and tmpfs are
// not. The last line ends before the dash and yields no mount instead of an error. In mountinfo a
// space inside a path is written as \040 and has to be turned back.
INSTANTIATE_TEST_SUITE_P(
    Lines, MountTableParseTest,
    ::testing::Values(MountCase{"Fuse", "41 27 0:45 / /home/u/mnt rw,nosuid - fuse.sshfs host:/ rw,user_id=0",
                                true, "/home/u/mnt", (std::uint64_t{0} << 32) | 45},
                      MountCase{"Nfs", "50 27 0:52 / /srv/share rw shared:9 master:2 - nfs4 server:/ rw",
                                true, "/srv/share", (std::uint64_t{0} << 32) | 52},
                      MountCase{"EscapedSpace", "41 27 0:45 / /home/u/my\\040drive rw - fuseblk /dev/sdb1 rw",
                                true, "/home/u/my drive", 45},
                      MountCase{"LocalDisk", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw", false, "", 0},
                      MountCase{"Memory", "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw", false, "", 0},
                      MountCase{"Cut", "41 27 0:45 / /mnt", false, "", 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(MountTableTest, TheDeepestSlowMountHoldsAPath) {
    const std::vector<SlowMount> mounts = MountTable::parse(
        "40 27 0:40 / /mnt rw - nfs s:/ rw\n"
        "41 40 0:41 / /mnt/inner rw - fuse.x x rw\n"
        "42 27 254:1 / /mnt/inner/disk rw - ext4 /dev/vdb rw\n");
    // The ext4 line is dropped even though it lies inside a slow mount, which leaves two of the
    // three.
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/inner");  // deepest first
    EXPECT_EQ(mounts[1].mountPoint, "/mnt");
}

// Standard error, into a file for the length of a test.
class StderrCapture {
  public:
    // Keeps a duplicate of the real standard error so that the destructor can put it back.
    StderrCapture() : saved_(::dup(STDERR_FILENO)) {
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // Opens the file by its path, with a read position of its own, so it can be called while
    // standard error is still redirected.
    std::string text() const {
        std::ifstream in(file_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    // The order of these members matters: file_ is built from dir_, and the constructor opens
    // file_. In the other direction, dir_ is destroyed after file_.
    corvtest::TempDir dir_;
    std::string file_ = dir_ / "stderr";
    int saved_;
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(FsCallsTest, ACallThatHangsCostsItsFileSystemOnlyAndIsSaidOnce) {
    StderrCapture stderrCapture;
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    // The limit is short to keep the test quick; the blocked read below can't finish by itself, so
    // it runs into the limit however fast the machine is.
    FsCalls calls(nullptr, 100ms);
    const SlowMount hung{"/fake/hung", 7};
    const SlowMount other{"/fake/other", 8};

    // Blocks until the gate opens, as a stalled FUSE server's look-up does.
    const int readEnd = gate[0];
    // The read end is captured by value because the callable is still running on its worker after
    // run has given up on it.
    EXPECT_FALSE(calls.run(&hung, [readEnd] {
        char byte = 0;
        return ::read(readEnd, &byte, 1);
    }));
    EXPECT_FALSE(calls.answering(&hung));
    // Skipped without being made: the stuck worker is not given more.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(calls.run(&hung, [ran] { return ran->exchange(true); }));
    // Another file system and local calls still answer.
    EXPECT_EQ(calls.run(&other, [] { return 8; }), 8);
    // A null mount stands for a local file system.
    EXPECT_EQ(calls.run(nullptr, [] { return 1; }), 1);

    // Lets the stuck read return, so that its worker is no longer blocked when the test ends.
    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    ::close(gate[1]);
    // The flag shows that the second call was not run late either, which its failed result alone
    // would not prove.
    EXPECT_FALSE(ran->load());
    const std::string said = stderrCapture.text();
    // Two calls on this mount failed, yet the message may appear only once.
    EXPECT_EQ(count(said, "\"/fake/hung\" does not answer; corvd skips it until it does"), 1u) << said;
    EXPECT_EQ(count(said, "/fake/other"), 0u) << said;
    ::close(gate[0]);
}

}  // namespace
}  // namespace corvd::fswatch::fsio

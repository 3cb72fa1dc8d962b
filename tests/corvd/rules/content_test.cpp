/*
 * Tests the reading and searching of files that are awkward to read: pipes, devices, directories,
 * sparse files, patterns cut by a chunk boundary and files too large to read in full. Tests build
 * their files in a fresh temporary directory and mostly ask holds, which runs Content::containsAny
 * with a single pattern. The second half is a table of costly files, where the time taken is
 * limited too. What is not a regular file counts as empty, whereas a file cut off at a limit
 * counts as holding the pattern.
 */
#include "rules/content.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "temp_dir.h"

namespace corvd {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kPostinstall = R"("postinstall")";

bool holds(const std::string& path, std::string_view pattern) {
    const std::vector<std::string_view> patterns{pattern};
    return Content(path).containsAny(patterns);
}

// The peak resident size of this process, which Linux gives in KiB. It never falls, so the
// difference between two calls shows only growth beyond the earlier peak.
long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class ContentTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
};

TEST_F(ContentTest, OnlyRegularFilesAreRead) {
    const std::string fifo = dir_ / "tasks.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory_symlink("/dev", dir_ / "devdir");
    fs::create_symlink("/dev/zero", dir_ / "zero");
    fs::create_directory(dir_ / "a-directory");
    corvtest::writeFile(dir_ / "real", std::string(kPostinstall));
    fs::create_symlink(dir_ / "real", dir_ / "link-to-real");
    // None of these may block or read without end; all are empty content.
    for (const std::string name : {"tasks.json", "zero", "a-directory", "missing"}) {
        bool called = false;
        // The flag is set on the first call, so it stays false only if scan hands over nothing at
        // all, not even an empty piece.
        Content(dir_ / name).scan([&](std::string_view, bool) { return called = true; });
        EXPECT_FALSE(called) << name;
    }
    EXPECT_TRUE(holds(dir_ / "link-to-real", kPostinstall));
}

TEST_F(ContentTest, FindsPatternSplitAcrossChunks) {
    // The pattern has 13 characters, so cut takes 1, 5 and 9. With 5, the first chunk ends in
    // "post and the next begins with install".
    for (std::size_t cut = 1; cut < kPostinstall.size(); cut += 4) {
        std::string data(Content::kChunkSize - cut, 'a');
        data += kPostinstall;
        data += std::string(100, 'b');
        const std::string path = dir_ / ("split" + std::to_string(cut));
        corvtest::writeFile(path, data);
        EXPECT_TRUE(holds(path, kPostinstall)) << cut;
    }
}

TEST_F(ContentTest, SparseFileIsSearchedWithoutReadingItsHoles) {
    const std::string path = dir_ / "package.json";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = 50LL << 30;  // 50 GiB, nearly all of it a hole
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const std::string tail = std::string("{\"scripts\": {") + std::string(kPostinstall) + ": \"x\"}}";
    // The text fills the last bytes of the file, so it can be found only by getting past the whole
    // hole.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    const long before = maxRssKiB();
    EXPECT_TRUE(holds(path, kPostinstall));
    EXPECT_LT(maxRssKiB() - before, 64 * 1024) << "KiB of resident memory grew";
}

TEST_F(ContentTest, PatternDoesNotSpanAHole) {
    const std::string path = dir_ / "holey";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const off_t block = 1 << 20;
    ASSERT_EQ(::pwrite(fd, "\"post", 5, block - 5), 5);     // ends a data region
    // The first piece ends at 1 MiB and this one starts at 8 MiB. Joined without the zeros between
    // them, they would read as the whole pattern.
    ASSERT_EQ(::pwrite(fd, "install\"", 8, 8 * block), 8);  // begins another, far away
    ::close(fd);
    EXPECT_FALSE(holds(path, kPostinstall));
    // Shows that the second region was read, so the miss above is not for want of data.
    EXPECT_TRUE(holds(path, "install\""));
}

}  // namespace
}  // namespace corvd

namespace corvd {
namespace {

// A file made expensive to read: padded past the cap, endless, or built to make a naive
// search crawl. Each is answered at once; a cut file counts as holding the pattern.
struct CostlyFile {
    std::string name;
    // Runs inside the test, since the directory does not exist yet when the table is built.
    std::function<std::string(const std::string& dir)> make;  // returns the path
    bool holds;
};

void PrintTo(const CostlyFile& c, std::ostream* os) {
    *os << c.name;
}

// Writes whole blocks of 1 MiB until at least the given bytes are there, then the tail. A size
// that is not a multiple of 1 MiB is thus rounded up, and the tail never starts before it. The
// checks are EXPECT because ASSERT needs a function that returns void; a failed open shows up as
// failed writes.
std::string fileOf(const std::string& path, char c, std::uint64_t bytes, const std::string& tail = {}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string block(1 << 20, c);
    for (std::uint64_t done = 0; done < bytes; done += block.size())
        EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    EXPECT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
}

class CostlyContentTest : public ::testing::TestWithParam<CostlyFile> {
  protected:
    corvtest::TempDir dir_;
};

TEST_P(CostlyContentTest, AnsweredQuicklyAndPaddingCannotHide) {
    const std::string path = GetParam().make(dir_.path().string());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(holds(path, R"("postinstall")"), GetParam().holds);
    EXPECT_LT(std::chrono::steady_clock::now() - start, Content::kTimeBudget + std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CostlyContentTest,
    ::testing::Values(
        CostlyFile{"quotes_below_the_cap_without_the_pattern",
                   [](const std::string& d) { return fileOf(d + "/package.json", '"', 32ull << 20); }, false},
        CostlyFile{"quotes_below_the_cap_then_the_pattern",
                   [](const std::string& d) {
                       return fileOf(d + "/package.json", '"', 32ull << 20, R"("postinstall": "x")");
                   },
                   true},
        CostlyFile{"padded_past_the_cap",
                   [](const std::string& d) {
                       return fileOf(d + "/package.json", ' ', Content::kByteCap, R"("postinstall": "x")");
                   },
                   true},
        CostlyFile{"symlink_to_an_endless_proc_file",
                   [](const std::string& d) {
                       // By its mode pagemap is a regular file, so it is not turned away as
                       // /dev/zero is, and a limit on reading has to end it.
                       std::filesystem::create_symlink("/proc/self/pagemap", d + "/package.json");
                       return d + "/package.json";
                   },
                   true}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace corvd

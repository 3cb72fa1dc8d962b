// The real corvd against a hostile file system: things that are not files at watched
// names, names no protocol expects, a path deeper than PATH_MAX, a huge sparse file and a
// directory with 100,000 entries. It must keep reporting, print only valid JSON lines and
// keep its memory bounded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "child_process.h"
#include "temp_dir.h"
#include "protocol/finding.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvtest::ChildProcess;
using corvtest::writeFile;

// AddressSanitizer's shadow memory and quarantine inflate every figure: the memory bound
// holds for the real build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long peakRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

class HostileFileSystemTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string root_ = dir_ / "root";
    std::unique_ptr<ChildProcess> corvd_;

    void SetUp() override {
        fs::create_directories(root_ + "/.git/hooks");
        corvd_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVD_PATH});
        corvd_->write(root_ + "\n\n");
        ASSERT_TRUE(corvd_->waitStderrContains("corvd: watching ["));
        for (int i = 0; i < 100 && !reported(root_ + "/.envrc", 100ms); ++i)
            writeFile(root_ + "/.envrc", std::to_string(i));
    }
    bool reported(const std::string& path, std::chrono::milliseconds timeout = 30s) {
        std::string quoted;
        corvd::appendJsonString(quoted, path);
        return corvd_->waitStdoutContains("{\"path\":" + quoted + ",", timeout);
    }
};

TEST_F(HostileFileSystemTest, KeepsReportingPrintsValidJsonAndStaysSmall) {
    // Not files, at names whose rules read content: none may block or read without end.
    fs::create_directories(root_ + "/fifo/.vscode");
    ASSERT_EQ(::mkfifo((root_ + "/fifo/.vscode/tasks.json").c_str(), 0644), 0);
    fs::create_directories(root_ + "/zero");
    fs::create_symlink("/dev/zero", root_ + "/zero/package.json");
    fs::create_directories(root_ + "/socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = root_ + "/socket/package.json";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(reported(root_ + "/fifo/.vscode/tasks.json"));

    // A 50 GiB sparse package.json with its lifecycle script at the very end.
    fs::create_directories(root_ + "/sparse");
    {
        const std::string path = root_ + "/sparse/package.json";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string tail = R"({"scripts": {"postinstall": "x"}})";
        const off_t size = 50LL << 30;
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    EXPECT_TRUE(reported(root_ + "/sparse/package.json"));

    // Names no line protocol expects.
    for (const std::string& name : {std::string("line\nfeed"), std::string("bad\xff\xfe"),
                                    std::string(255, 'n'), std::string("quote\"back\\slash<&>")}) {
        writeFile(root_ + "/.git/hooks/" + name);
        EXPECT_TRUE(reported(root_ + "/.git/hooks/" + name))
            << nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // A hook deeper than PATH_MAX, in directories made after the watch began.
    {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string deep = root_;
        for (int level = 0; level < 2100; ++level) {
            ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            deep += "/d";
        }
        ASSERT_EQ(::mkdirat(fd, ".git", 0755), 0);
        const int git = ::openat(fd, ".git", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::mkdirat(git, "hooks", 0755), 0);
        const int hooks = ::openat(git, "hooks", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int hook = ::openat(hooks, "pre-commit", O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        ASSERT_EQ(::write(hook, "#!/bin/sh\n", 10), 10);
        for (int f : {hook, hooks, git, fd}) ::close(f);
        EXPECT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
        EXPECT_TRUE(reported(deep + "/.git/hooks/pre-commit", 60s));
    }

    // 100,000 files in one directory, then a hook.
    fs::create_directories(root_ + "/many");
    for (int i = 0; i < 100000; ++i) writeFile(root_ + "/many/f" + std::to_string(i), "");
    writeFile(root_ + "/.git/hooks/after-the-flood");
    EXPECT_TRUE(reported(root_ + "/.git/hooks/after-the-flood", 60s));

    const long peak = peakRssKiB(corvd_->pid());
    RecordProperty("corvd_peak_rss_kib", std::to_string(peak));
    if (!kSanitized) {
        EXPECT_LT(peak, 256 * 1024) << "KiB at the peak";
    }
    std::istringstream lines(corvd_->stdoutText());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const auto value = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(value.is_object()) << line;
        EXPECT_EQ(value.size(), 4u) << line;
        EXPECT_TRUE(value["path"].is_string() && value["types"].is_array() && value["rule"].is_string() &&
                    value["severity"].is_string())
            << line;
    }
    EXPECT_GT(count, 8u);
    ::close(sock);
}

TEST(HostileDirectoryTest, UnreadableDirectoryIsWarnedAndEverythingElseStillReported) {
    corvtest::TempDir dir;
    const std::string root = dir / "root";
    fs::create_directories(root + "/locked/.git/hooks");
    fs::create_directories(root + "/open/.git/hooks");
    std::vector<std::string> argv = {CORVD_PATH};
    if (::geteuid() == 0) {
        // Root reads every directory: the daemon runs as an ordinary user instead.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        ::chmod(root.c_str(), 0777);
        ::chmod((root + "/open").c_str(), 0777);
        ::chmod((root + "/open/.git").c_str(), 0777);
        ::chmod((root + "/open/.git/hooks").c_str(), 0777);
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // Search but not read: the test can still write inside, the daemon cannot list it.
    ::chmod((root + "/locked").c_str(), 0100);
    ChildProcess corvd(argv);
    corvd.write(root + "\n\n");
    ASSERT_TRUE(corvd.waitStderrContains("Cannot watch directory \"" + root + "/locked\": Permission denied"))
        << corvd.stderrText();
    const std::string hook = root + "/open/.git/hooks/pre-commit";
    for (int i = 0; i < 100 && !corvd.waitStdoutContains(hook, 100ms); ++i)
        writeFile(hook, std::to_string(i));
    EXPECT_NE(corvd.stdoutText().find("{\"path\":\"" + hook + "\","), std::string::npos)
        << corvd.stderrText();
    // A change inside the locked directory is not seen, and nothing breaks over it.
    writeFile(root + "/locked/.git/hooks/pre-commit");
    writeFile(root + "/open/.git/hooks/post-checkout");
    EXPECT_TRUE(corvd.waitStdoutContains(root + "/open/.git/hooks/post-checkout"));
    EXPECT_EQ(corvd.stdoutText().find("/locked/"), std::string::npos);
    ::chmod((root + "/locked").c_str(), 0755);
}

}  // namespace

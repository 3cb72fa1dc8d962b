/*
 * Checks two steps of taking a folder to watch: cleaning a path as pure text, and validating it
 * against the real file system. Validation returns either the absolute cleaned path or an error
 * whose exact wording is pinned here. The fixture works inside a temporary directory, since
 * relative paths depend on the working directory.
 */
#include "fswatch/path_validation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

namespace corvd::fswatch {
namespace {

TEST(CleanPathTest, CleansLexically) {
    // Surplus ".." parts are kept in a relative path but dropped at the root: "a/../.." leaves
    // "..", while "/../a" becomes "/a". Spaces are ordinary characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."},         {"/", "/"},    {"//a//b/", "/a/b"},    {"/a/./b/../c", "/a/c"}, {"/../a", "/a"},
        {"a/../..", ".."}, {"./a/", "a"}, {"a/b/../../..", ".."}, {"/a/b/..", "/a"},       {" x ", " x "},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(cleanPath(input), expected) << input;
}

class ValidateWatchPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The working directory belongs to the whole process, so it is saved here for TearDown.
        original_ = std::filesystem::current_path();
        std::filesystem::create_directories(dir_ / "sub");
        corvtest::writeFile(dir_ / "file");
        std::filesystem::current_path(dir_.path());
    }
    // Runs before dir_ is destroyed, so the process has left the directory by then.
    void TearDown() override { std::filesystem::current_path(original_); }

    // Folds both outcomes into one string. The "ok: " prefix makes an unexpected success show up
    // as a mismatch that includes the path.
    std::string errorOf(const std::string& path) {
        auto result = validateWatchPath(path);
        auto* error = std::get_if<ValidationError>(&result);
        return error ? error->text : "ok: " + std::get<std::string>(result);
    }

    corvtest::TempDir dir_;
    std::filesystem::path original_;
};

TEST_F(ValidateWatchPathTest, ReportsEachFailureWordForWord) {
    const std::string root = dir_.path().string();
    // The NUL case gives its length explicitly, as a plain literal would end at the NUL. A path
    // below a file fails with its own system error, not as missing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/no/such/dir",
         "watcher ValidateWatchPath /no/such/dir: path does not exist as provided or relative to "
         "working directory"},
        {root + "/file", "watcher ValidateWatchPath " + root + "/file: path is not a directory"},
        {"file", "watcher ValidateWatchPath file: path is not a directory"},
        {"  ",
         "watcher ValidateWatchPath   : path does not exist as provided or relative to working directory"},
        {root + "/file/x",
         "watcher ValidateWatchPath " + root + "/file/x: failed to stat path: Not a directory"},
        // The kernel would see only the part before the NUL and watch a folder not named.
        {root + std::string("\0/elsewhere", 10), "watcher ValidateWatchPath " + root +
                                                     std::string("\0/elsewhere", 10) +
                                                     ": failed to stat path: Invalid argument"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(errorOf(input), expected) << input;
}

TEST_F(ValidateWatchPathTest, ReturnsAbsoluteCleanedDirectories) {
    const std::string root = dir_.path().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sub", root + "/sub"},
        {"./sub/../sub/", root + "/sub"},
        {root + "//sub/.", root + "/sub"},
        {".", root},
        // A missing absolute path is tried again below the working directory.
        {"/sub", root + "/sub"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(errorOf(input), "ok: " + expected) << input;
}

}  // namespace
}  // namespace corvd::fswatch

#include "rules/insecure_source.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace corvd {
namespace {

struct SourceCase {
    std::string name;
    bool (*check)(const Content&);
    std::string content;
    bool insecure;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class InsecureSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(InsecureSourceTest, SeesPlainHttpAndLocalFilesHoweverSpelled) {
    corvtest::TempDir dir;
    corvtest::writeFile(dir / "lock", GetParam().content);
    EXPECT_EQ(GetParam().check(Content(dir / "lock")), GetParam().insecure);
}

const auto npm = packageLockResolvesInsecurely;
const auto yarn = yarnLockResolvesInsecurely;
const auto pnpm = pnpmLockResolvesInsecurely;

INSTANTIATE_TEST_SUITE_P(
    Fixtures, InsecureSourceTest,
    ::testing::Values(
        SourceCase{"npm_literal_http", npm, R"({"packages": {"": {}, "node_modules/a": {"resolved": "http://r.example/a.tgz"}}})", true},
        SourceCase{"npm_literal_file", npm, R"({"resolved": "file://../a.tgz"})", true},
        SourceCase{"npm_no_blank", npm, R"({"resolved":"http://r.example/a.tgz"})", true},
        SourceCase{"npm_upper_case_scheme", npm, R"({"resolved": "HTTP://r.example/a.tgz"})", true},
        SourceCase{"npm_escaped_scheme", npm, R"({"resolved": "\u0068ttp://r.example/a.tgz"})", true},
        SourceCase{"npm_escaped_colon", npm, R"({"resolved": "http\u003a//r.example/a.tgz"})", true},
        SourceCase{"npm_escaped_key", npm, R"({"resolv\u0065d": "http://r.example/a.tgz"})", true},
        SourceCase{"npm_file_relative", npm, R"({"resolved": "file:../local.tgz"})", true},
        SourceCase{"npm_pretty_printed", npm, "{\n  \"resolved\" :\n    \"http://r.example/a.tgz\"\n}", true},
        SourceCase{"npm_https", npm, R"({"packages": {"node_modules/a": {"resolved": "https://registry.npmjs.org/a/-/a-1.0.0.tgz"}}})", false},
        SourceCase{"npm_http_elsewhere", npm, R"({"homepage": "http://example.com", "version": "1.0.0"})", false},
        SourceCase{"npm_http_in_nested_value", npm, R"({"resolved": {"url": "http://x"}})", false},
        SourceCase{"npm_truncated_after_http", npm, R"({"a": 1, "resolved": "http://r.exa)", true},
        SourceCase{"yarn_classic_http", yarn, "a@^1.0.0:\n  version \"1.0.0\"\n  resolved \"http://r.example/a.tgz#abc\"\n", true},
        SourceCase{"yarn_classic_unquoted", yarn, "a@^1.0.0:\n  resolved http://r.example/a.tgz\n", true},
        SourceCase{"yarn_classic_https", yarn, "a@^1.0.0:\n  resolved \"https://registry.yarnpkg.com/a.tgz#abc\"\n", false},
        SourceCase{"yarn_berry_http", yarn, "\"a@http://r.example/a.tgz\":\n  resolution: \"a@http://r.example/a.tgz\"\n", true},
        SourceCase{"yarn_berry_file", yarn, "\"a@file:../a\":\n  resolution: \"a@file:../a#./a::locator=x\"\n", true},
        SourceCase{"yarn_berry_npm", yarn, "\"a@npm:^1.0.0\":\n  resolution: \"a@npm:1.0.0\"\n", false},
        SourceCase{"yarn_json_literal", yarn, R"("resolved": "file://../evil.tgz")", true},
        SourceCase{"pnpm_tarball_http", pnpm, "packages:\n  /a@1.0.0:\n    resolution: {tarball: http://r.example/a.tgz}\n", true},
        SourceCase{"pnpm_tarball_quoted_file", pnpm, "packages:\n  a:\n    resolution:\n      tarball: 'file:../a.tgz'\n", true},
        SourceCase{"pnpm_integrity_only", pnpm, "packages:\n  /a@1.0.0:\n    resolution: {integrity: sha512-abc}\n", false},
        SourceCase{"pnpm_tarball_https", pnpm, "packages:\n  a:\n    resolution: {tarball: https://r.example/a.tgz}\n", false}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(InsecureSourceSplitTest, PatternAcrossAChunkBoundaryIsFound) {
    corvtest::TempDir dir;
    std::string content(Content::kChunkSize - 12, ' ');
    content += "resolved \"http://r.example/a.tgz\"\n";
    corvtest::writeFile(dir / "yarn.lock", content);
    EXPECT_TRUE(yarnLockResolvesInsecurely(Content(dir / "yarn.lock")));
}

}  // namespace
}  // namespace corvd

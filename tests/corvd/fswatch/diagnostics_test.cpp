/*
 * Checks the exact text of a diagnostic line: local time, a marker for the level, a dot and the
 * message. Both tests set TZ for the whole process and call tzset so that the conversion uses it.
 */
#include "fswatch/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace corvd::fswatch {
namespace {

TEST(DiagnosticsTest, FormatsLocalTimeWithMillisecondsLevelMarkerAndDot) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The last three digits are the milliseconds, 042, whose leading zero has to survive.
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765770936042));
    EXPECT_EQ(formatDiagnostic(LogLevel::Error, "boom", time),
              "[2025-12-15 03:55:36.042] \xF0\x9F\x9A\xA8 [.] boom");
    EXPECT_EQ(formatDiagnostic(LogLevel::Warning, "hmm", time),
              "[2025-12-15 03:55:36.042] \xE2\x9A\xA0\xEF\xB8\x8F [.] hmm");
    // An alert, which Corvane turns into a notification, rings a bell.
    EXPECT_EQ(formatDiagnostic(LogLevel::Alert, "look", time),
              "[2025-12-15 03:55:36.042] \xF0\x9F\x94\x94 [.] look");
}

TEST(DiagnosticsTest, UsesTheLocalTimeZone) {
    ::setenv("TZ", "XYZ-1", 1);  // a fixed UTC+1 zone that needs no tzdata
    ::tzset();
    // POSIX counts zone offsets westwards, so minus one is an hour ahead of UTC and 03:55 becomes
    // 04:55. The 999 ms must not round up to the next second.
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765770936999));
    EXPECT_TRUE(formatDiagnostic(LogLevel::Error, "x", time).starts_with("[2025-12-15 04:55:36.999]"));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

}  // namespace
}  // namespace corvd::fswatch

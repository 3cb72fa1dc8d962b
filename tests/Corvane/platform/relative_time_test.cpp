/*
 * Compares the text relativeTimeString gives for a table of offsets from one fixed moment, in
 * English and German. The moment is passed in as an argument, so the machine's clock has no part
 * in the result, and the time zone is set to UTC before the first call for the same reason.
 */
#include "platform/relative_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace corvane {
namespace {

struct TimeCase {
    const char* name;
    qint64 offsetSeconds;  // of the date, from now (negative: past)
    QString locale;
    QString expected;
};

// A fixed "now": Wednesday 2026-12-16 15:00:00 UTC.
QDateTime fixedNow() { return QDateTime(QDate(2026, 12, 16), QTime(15, 0, 0), Qt::UTC); }

TEST(RelativeTimeTest, ChoosesTheUnitAsTheNamedShortStyleDoes) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 23 h 50 min rounds to 24 and stays in hours, while 25 hours is already "yesterday". 4.5
    // minutes are 270 seconds and round away from zero to 5.
    const std::vector<TimeCase> cases = {
        {"same moment", 0, "en_US", "now"},
        {"30 seconds", -30, "en_US", "30 sec. ago"},
        {"5 minutes", -5 * 60, "en_US", "5 min. ago"},
        {"4.5 minutes rounds up", -(4 * 60 + 30), "en_US", "5 min. ago"},
        {"3 hours", -3 * 3600, "en_US", "3 hr. ago"},
        {"23 h 50 min", -(23 * 3600 + 50 * 60), "en_US", "24 hr. ago"},
        {"25 hours", -25 * 3600, "en_US", "yesterday"},
        {"2 days", -2 * 86400, "en_US", "2 days ago"},
        {"8 days", -8 * 86400, "en_US", "last wk."},
        {"40 days", -40 * 86400, "en_US", "last mo."},
        {"400 days", -400 * 86400, "en_US", "last yr."},
        {"in 2 minutes", 2 * 60, "en_US", "in 2 min."},
        {"in 25 hours", 25 * 3600, "en_US", "tomorrow"},
        {"German now", 0, "de_DE", "jetzt"},
        {"German 5 minutes", -5 * 60, "de_DE", "vor 5 Min."},
        {"German yesterday", -25 * 3600, "de_DE", "gestern"},
        {"German two days", -2 * 86400, "de_DE", "vorgestern"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relativeTimeString(fixedNow().addSecs(c.offsetSeconds), fixedNow(), c.locale), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvane

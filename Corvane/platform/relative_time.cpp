#include "platform/relative_time.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <QLocale>
#include <array>
#include <cmath>
#include <memory>

namespace corvane {

namespace {

struct UnitStep {
    UCalendarDateFields field;
    URelativeDateTimeUnit unit;
};

constexpr std::array<UnitStep, 7> kSteps = {{
    {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
    {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
    {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
    {UCAL_DATE, UDAT_REL_UNIT_DAY},
    {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
    {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
    {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
}};

// Field-by-field difference from `from` to `to` (signed), largest unit first.
std::array<int32_t, 7> differences(icu::Calendar& calendar, UDate from, UDate to) {
    std::array<int32_t, 7> out{};
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(from, status);
    for (std::size_t i = 0; i < kSteps.size(); ++i) out[i] = calendar.fieldDifference(to, kSteps[i].field, status);
    return out;
}

// `now` moved to the end (past dates) or start (future dates) of its day, week, month or
// year, so that "yesterday" means the calendar day before today.
UDate anchor(icu::Calendar& calendar, UDate now, std::size_t step, bool past) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(now, status);
    const UCalendarDateFields field = kSteps[step].field;
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    if (field == UCAL_WEEK_OF_YEAR) calendar.set(UCAL_DAY_OF_WEEK, calendar.getFirstDayOfWeek(status));
    if (field == UCAL_MONTH) calendar.set(UCAL_DATE, 1);
    if (field == UCAL_YEAR) calendar.set(UCAL_DAY_OF_YEAR, 1);
    if (past) {
        calendar.add(field == UCAL_DATE ? UCAL_DATE : field, 1, status);
        calendar.add(UCAL_MILLISECOND, -1, status);
    }
    return calendar.getTime(status);
}

}  // namespace

QString relativeTimeString(const QDateTime& date, const QDateTime& now, const QString& localeName) {
    const icu::Locale locale(localeName.isEmpty() ? QLocale().name().toUtf8().constData() : localeName.toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    const UDate target = static_cast<UDate>(date.toMSecsSinceEpoch());
    const UDate reference = static_cast<UDate>(now.toMSecsSinceEpoch());
    const bool past = target < reference;
    const auto diff = differences(*calendar, reference, target);

    std::size_t step = 0;
    while (step < kSteps.size() && diff[step] == 0) ++step;
    double value = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    if (step < 4) {
        // Days and longer: count calendar units from the anchored reference. Anchoring can
        // carry the difference into a larger unit; then anchor by that unit instead.
        for (std::size_t tries = 0; tries < 4; ++tries) {
            const auto anchored = differences(*calendar, anchor(*calendar, reference, step, past), target);
            std::size_t largest = 0;
            while (largest < step && anchored[largest] == 0) ++largest;
            value = anchored[largest];
            if (largest == step) break;
            step = largest;
        }
        unit = kSteps[step].unit;
    } else if (step < kSteps.size()) {
        value = diff[step];
        unit = kSteps[step].unit;
        // Round half up by the next smaller unit (60 of it make one).
        const int32_t smaller = step + 1 < kSteps.size() ? diff[step + 1] : 0;
        const double fraction = step + 1 < kSteps.size() ? smaller / 60.0 : 0.0;
        if (std::abs(fraction) >= 0.5) value += fraction > 0 ? 1 : -1;
    }
    icu::UnicodeString text;
    formatter.format(value, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

}  // namespace corvane

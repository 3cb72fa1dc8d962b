#pragma once

#include <QDateTime>
#include <QString>

namespace corvane {

/// `date` relative to `now` in the short, named style of the user's locale ("now",
/// "5 min. ago", "yesterday", "last wk.", "in 2 min."): the largest calendar unit in which
/// the two differ, hours, minutes and seconds rounded half up by the next smaller unit,
/// days and longer counted from the end (past) or start (future) of `now`'s day, week,
/// month or year. `locale` is an ICU locale name; empty means the user's. Any thread.
QString relativeTimeString(const QDateTime& date, const QDateTime& now, const QString& locale = {});

}  // namespace corvane

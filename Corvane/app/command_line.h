#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace corvane {

/// A duration as the command line takes it: one or more numbers, each with a unit of
/// `s`, `m`, `h`, `d` or `w` ("90s", "15m", "1h30m", "7d"). Nothing for anything else, for
/// zero and for what would overflow.
std::optional<std::chrono::seconds> parseDuration(const QString& text);

/// The severities at `severity` and above it, worst first ("high": critical and high);
/// empty for a severity Corvane does not know. Any case.
QStringList severitiesFrom(const QString& severity);

}  // namespace corvane

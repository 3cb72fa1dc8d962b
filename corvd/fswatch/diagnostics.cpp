/*
 * Builds one-line diagnostics and writes them to standard error. The formatter takes its time as
 * an argument, so its text depends only on its inputs and the local time zone; the logger supplies
 * the current time and the line feed.
 */
#include "fswatch/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "io.h"

namespace corvd::fswatch {

std::string formatDiagnostic(LogLevel level, std::string_view message,
                             std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    // The qualified name is needed because the variable being declared already hides chrono's
    // seconds here. A time of 1234567 ms splits into 1234 s and 567 ms.
    const std::time_t seconds = duration_cast<std::chrono::seconds>(sinceEpoch).count();
    const auto millis = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[48];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    const char* marker = level == LogLevel::Error   ? "\xF0\x9F\x9A\xA8"
                         : level == LogLevel::Alert ? "\xF0\x9F\x94\x94"
                                                    : "\xE2\x9A\xA0\xEF\xB8\x8F";
    std::string line = stamp;
    line += ' ';
    line += marker;
    line += " [.] ";
    line += message;
    return line;
}

void logDiagnostic(LogLevel level, std::string_view message) {
    const std::string line = formatDiagnostic(level, message, std::chrono::system_clock::now()) + "\n";
    // One write per line so that lines from concurrent runs never mix; a failure is ignored.
    common::writeAll(STDERR_FILENO, line);
}

}  // namespace corvd::fswatch

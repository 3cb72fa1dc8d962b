#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvd::fswatch {

/// Severity of a watcher diagnostic. An alert is a warning that the user must be told of:
/// Corvane turns each alert line into a notification.
enum class LogLevel { Error, Warning, Alert };

/// The diagnostic line for `message` at `time`, without the line feed:
/// "[YYYY-MM-DD hh:mm:ss.mmm] <marker> [.] <message>" in local time, the marker being a
/// police-car light for errors, a warning sign for warnings and a bell for alerts.
std::string formatDiagnostic(LogLevel level, std::string_view message,
                             std::chrono::system_clock::time_point time);

/// Writes the diagnostic line for `message`, stamped now, to standard error in one write.
/// Safe from any thread; a failed write is ignored.
void logDiagnostic(LogLevel level, std::string_view message);

}  // namespace corvd::fswatch
